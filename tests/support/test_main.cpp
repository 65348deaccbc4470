// The tests' main: GoogleTest as usual, then a short recap of the first
// failures as the run's last lines, because a CI log is often read from its
// tail, where GoogleTest names failed tests without saying why.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

class FailureRecap : public testing::EmptyTestEventListener {
 public:
  // Asking the UnitTest for the current test from inside a part result
  // would deadlock on its lock, so the name is kept here.
  void OnTestStart(const testing::TestInfo& test) override {
    test_name_ = std::string(test.test_suite_name()) + "." + test.name();
  }

  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed() || lines_.size() >= kMaxLines) {
      return;
    }
    // One line per failure, its traces included.
    std::string summary;
    for (const char c : std::string(result.message())) {
      const bool space = c == '\n' || c == ' ';
      if (!space) {
        summary += c;
      } else if (!summary.empty() && summary.back() != ' ') {
        summary += ' ';
      }
    }
    if (summary.size() > kMaxSummary) {
      summary.resize(kMaxSummary);
      summary += "...";
    }
    lines_.push_back(test_name_ + " " +
                     (result.file_name() != nullptr
                          ? std::filesystem::path(result.file_name()).filename().string()
                          : "?") +
                     ":" + std::to_string(result.line_number()) + ": " + summary);
  }

  void OnTestProgramEnd(const testing::UnitTest& /*unit_test*/) override {
    if (lines_.empty()) {
      return;
    }
    std::cout << "Failure recap:\n";
    for (const std::string& line : lines_) {
      std::cout << "  " << line << '\n';
    }
    std::cout.flush();
  }

 private:
  static constexpr std::size_t kMaxLines = 4;
  static constexpr std::size_t kMaxSummary = 600;
  std::string test_name_;
  std::vector<std::string> lines_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FailureRecap);
  return RUN_ALL_TESTS();
}
