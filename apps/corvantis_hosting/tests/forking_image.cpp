// A program image that says it is corvantis-hosting 0.2.0 (standalone), as
// a signed release does, and that leaves a child behind when asked for its
// help: the child starts a session of its own, keeps the output open and
// sleeps, and its process id goes to the file that CORVANTIS_LEFT_BEHIND
// names. What a start check must never let outlive it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "build_info/build_info.hpp"

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != "help") {
    // Links the identity note in, and says which version this is.
    std::printf("%.*s\n", static_cast<int>(build_info::program_version().size()),
                build_info::program_version().data());
    return 0;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    ::sleep(300);
    ::_exit(0);
  }
  if (const char* record = std::getenv("CORVANTIS_LEFT_BEHIND"); record != nullptr) {
    if (std::FILE* file = std::fopen(record, "w"); file != nullptr) {
      std::fprintf(file, "%d", static_cast<int>(child));
      std::fclose(file);
    }
  }
  return 0;
}
