// Report paths that the seeded fleet never reaches, driven on hand-made
// fleets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "async_runtime/runtime.hpp"
#include "fleet_command.hpp"
#include "main_task.hpp"
#include "web_orvik_engine/fleet.hpp"
#include "web_orvik_engine/tenants.hpp"

namespace corvantis_hosting {
namespace {

namespace engine = web_orvik_engine;

// Captures what a report prints through a Console.
class Captured {
 public:
  // The console borrows the descriptor of file_, so the file has to be open before the console is
  // built.
  Captured() : file_(std::tmpfile()), console_(fileno(file_), "the capture") {}
  // Closing the file also closes the descriptor under the console, so a reference from console()
  // must not be used once this object is gone.
  ~Captured() { std::fclose(file_); }
  // A copy would close the same file a second time.
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;

  Console& console() { return console_; }
  // Reads from offset 0 without moving the file position, so it can be called repeatedly and
  // between writes. It returns at most 65536 bytes; a longer report would be cut there.
  std::string text() const {
    std::string text(1 << 16, '\0');
    const ssize_t size = ::pread(fileno(file_), text.data(), text.size(), 0);
    text.resize(static_cast<std::size_t>(size));
    return text;
  }

 private:
  // Must stay declared before console_: members are initialized in the order of declaration,
  // whatever the constructor's list says.
  std::FILE* file_;
  Console console_;
};

engine::HostingFleet seeded() {
  engine::HostingFleet fleet = engine::new_fleet();
  engine::seed_fleet(fleet);
  return fleet;
}

// Starts from an unseeded fleet and adds one active host. The "/srv" given here does not show in
// the status lines below, which expect /var/www/ and the domain with its dots as underscores:
// A.b.C gives /var/www/A_b_C.
engine::HostingFleet with_one_host(const std::string& domain) {
  engine::HostingFleet fleet = engine::new_fleet();
  engine::register_vhost(
      fleet.vhosts,
      engine::VirtualHost{
          .domain = domain, .document_root = "/srv", .error_page = {}, .quota = 1, .active = true});
  return fleet;
}

// One more space follows the padded domain: 29 letters are followed by two spaces, 30 and 31 by
// one, and longer names are not cut. "École.fr" has 8 code points and so gets 22 spaces of
// padding, although it takes 9 bytes.
TEST(StatusReport, PadsTheDomainToThirtyCodePoints) {
  struct Case {
    std::string domain;
    std::string line;
  };
  const Case cases[] = {
      {std::string(29, 'a'), "  [VHOST ACTIVE] Domain: " + std::string(29, 'a') +
                                 "  Root: /var/www/" + std::string(29, 'a')},
      {std::string(30, 'b'), "  [VHOST ACTIVE] Domain: " + std::string(30, 'b') +
                                 " Root: /var/www/" + std::string(30, 'b')},
      {std::string(31, 'c'), "  [VHOST ACTIVE] Domain: " + std::string(31, 'c') +
                                 " Root: /var/www/" + std::string(31, 'c')},
      {"A.b.C", "  [VHOST ACTIVE] Domain: A.b.C                          Root: /var/www/A_b_C"},
      {"École.fr",
       "  [VHOST ACTIVE] Domain: École.fr" + std::string(22, ' ') + " Root: /var/www/École_fr"},
      // Wide characters count once each: 5 code points, 7 columns wide.
      {"日本.jp",
       "  [VHOST ACTIVE] Domain: 日本.jp" + std::string(25, ' ') + " Root: /var/www/日本_jp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    Captured out;
    engine::HostingFleet fleet = with_one_host(c.domain);
    ASSERT_TRUE(command::Status{}.run(fleet, out.console()).ok());
    // The line feeds at both ends demand a whole line, so extra padding or trailing text fails,
    // while the rest of the report stays free.
    EXPECT_NE(out.text().find("\n" + c.line + "\n"), std::string::npos) << out.text();
  }
}

// The host is registered but inactive, so it is neither counted nor listed, and the dashed rule is
// followed directly by the closing one.
TEST(StatusReport, WithoutActiveHostsTheRulesMeet) {
  engine::HostingFleet fleet = engine::new_fleet();
  engine::register_vhost(fleet.vhosts, engine::VirtualHost{.domain = "off.example",
                                                           .document_root = "/srv",
                                                           .error_page = {},
                                                           .quota = 1,
                                                           .active = false});
  Captured out;
  ASSERT_TRUE(command::Status{}.run(fleet, out.console()).ok());
  EXPECT_NE(out.text().find("  Active Virtual Hosts    : 0\n  Active Anycast Edges    : 0\n" +
                            std::string(80, '-') + "\n" + std::string(80, '=') + "\n"),
            std::string::npos)
      << out.text();
}

TEST(VhostListing, PrintsOnlyTheHeadingWithoutActiveHosts) {
  engine::HostingFleet fleet = engine::new_fleet();
  Captured out;
  ASSERT_TRUE(command::Vhost{}.run(fleet, out.console()).ok());
  EXPECT_EQ(out.text(), "Active Virtual Hosts:\n");
}

// A region without a node is no error for this command, unlike in the demo, where it is fatal.
TEST(MeshReport, PrintsNothingWhenNoNodeServesTheRegion) {
  engine::HostingFleet fleet = engine::new_fleet();
  Captured out;
  ASSERT_TRUE(command::Mesh{"Asia-South"}.run(fleet, out.console()).ok());
  EXPECT_EQ(out.text(), "");
}

TEST(Demo, StopsAtTheFirstEngineErrorKeepingEarlierLines) {
  engine::HostingFleet fleet = seeded();
  // Takes the id that the first step of the demo wants to create. This call must succeed, so the
  // seed itself must not hold that id.
  ASSERT_TRUE(engine::create_tenant(fleet.tenants, engine::Tenant{.tenant_id = "agency_cloud_01",
                                                                  .display_name = "Other",
                                                                  .domains = {},
                                                                  .disk_quota_mb = 1,
                                                                  .quota_2 = 1,
                                                                  .quota_3 = 1,
                                                                  .quota_4 = 1,
                                                                  .active = true})
                  .ok());
  Captured out;
  const engine::Status status = command::Demo{}.run(fleet, out.console());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "Tenant already exists: agency_cloud_01");
  const std::string text = out.text();
  // The heading of a step is printed before its work, so the heading of the failed step is the
  // last line.
  EXPECT_TRUE(text.ends_with("--> [SUB-ENGINE 1/10] LD2: B2B White-Label Web Hosting Engine\n"))
      << text;
}

// Without nodes the eighth step throws instead of returning an error status, and the output up to
// its heading is kept.
TEST(Demo, AMeshWithoutANodeIsFatalAfterTheEarlierSteps) {
  engine::HostingFleet fleet = seeded();
  fleet.anycast_nodes.clear();
  Captured out;
  EXPECT_THROW((void)command::Demo{}.run(fleet, out.console()), FatalError);
  EXPECT_TRUE(out.text().ends_with(
      "--> [SUB-ENGINE 8/10] RL1: Corvantis Multi-Edge Anycast Mesh & BGP Failover\n"))
      << out.text();
}

// An engine error travels back unchanged: "Error: " and its message on
// standard error, nothing more on standard output, status 1.
TEST(MainTask, AnEngineErrorEndsTheRunWithItsMessageAndStatusOne) {
  // Separate captures, so a message sent to the wrong stream fails.
  Captured out;
  Captured err;
  const char* const words[] = {"deploy", "-d", "shop.example"};
  async_runtime::Runtime runtime;
  // The function passed in takes the place of the real dispatch, so no fleet is needed to produce
  // an engine error.
  const ExitStatus status = run_main_task(
      words, out.console(), err.console(), runtime,
      [](const Cli& cli, Console& console, async_runtime::Runtime& /*unused*/) {
        console.line("printed before the error");
        // Puts the parsed domain into the message, which shows that "-d shop.example" reached the
        // handler; any other command would give "?".
        const auto* deploy = std::get_if<command::Deploy>(&*cli.command);
        return engine::Status(web_orvik_engine::EngineError{
            "Deployment slot not registered for domain: " + (deploy ? deploy->domain : "?")});
      });
  EXPECT_EQ(status, ExitStatus::kEngineError);
  EXPECT_EQ(out.text(), "printed before the error\n");
  EXPECT_EQ(err.text(), "Error: Deployment slot not registered for domain: shop.example\n");
}

}  // namespace
}  // namespace corvantis_hosting
