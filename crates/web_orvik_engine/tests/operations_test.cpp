/*
 * Exercises the operations that change or query a fleet: tenants, virtual hosts, jails, workers,
 * snapshots, deployment slots, custom domains, node choice and asset bundling. Tests on the
 * fixture start from a freshly seeded fleet, so their expected counts include the seeded records.
 * The others build their own vault or node list. Time enters through injected clocks wherever a
 * result depends on it, which makes identifiers and digests repeatable. Much of the checking is
 * about keys: which registries fold letter case, and whether a repeated key is refused or replaces
 * the record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "web_orvik_engine/anycast_mesh.hpp"
#include "web_orvik_engine/appliance/hot_snapshot_backup_vault.hpp"
#include "web_orvik_engine/asset_bundler.hpp"
#include "web_orvik_engine/custom_domains.hpp"
#include "web_orvik_engine/deployment_slots.hpp"
#include "web_orvik_engine/edge_workers.hpp"
#include "web_orvik_engine/fleet.hpp"
#include "web_orvik_engine/jails.hpp"
#include "web_orvik_engine/sha256.hpp"
#include "web_orvik_engine/tenants.hpp"

namespace web_orvik_engine {
namespace {

// GoogleTest constructs a new object for each test, so changes to fleet_ do not carry over from
// one test to the next.
class SeededFleet : public ::testing::Test {
 protected:
  // The member's initialiser runs before this body, so new_fleet has finished by the time the
  // fleet is seeded.
  SeededFleet() { seed_fleet(fleet_); }
  HostingFleet fleet_ = new_fleet();
};

// A clock that returns the given readings in turn, then repeats the last one.
UnixClock readings(std::vector<std::int64_t> times) {
  // The lambda owns its list and position, and mutable lets a call advance the position. At least
  // one reading is required: with an empty list, size() - 1 would wrap around. Given {5}, the
  // first and later calls return 5.
  return [times = std::move(times), next = std::size_t{0}]() mutable {
    const std::int64_t now = times[std::min(next, times.size() - 1)];
    ++next;
    return now;
  };
}

// Fixes everything but the identifier, so a test that needs to tell two records apart changes a
// field itself.
Tenant sample_tenant(std::string id) {
  return Tenant{.tenant_id = std::move(id),
                .display_name = "Zozi Daduva Rezozuv",
                .domains = {"client-alpha.com", "client-beta.net"},
                .disk_quota_mb = 50000,
                .quota_2 = 3200,
                .quota_3 = 2000,
                .quota_4 = 110,
                .active = true};
}

// Creation refuses a taken identifier, unlike virtual hosts, jails and workers, where a second
// registration replaces the first.
TEST_F(SeededFleet, CreateTenantRefusesADuplicateAndKeepsTheFirst) {
  ASSERT_TRUE(create_tenant(fleet_.tenants, sample_tenant("agency_cloud_01")).ok());
  Tenant imposter = sample_tenant("agency_cloud_01");
  imposter.display_name = "Imposter";
  // The tenant is taken by value, so imposter itself is copied and left intact.
  const Status second = create_tenant(fleet_.tenants, imposter);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, "Tenant already exists: agency_cloud_01");
  // The seeded tenant plus one: the refused call must neither add an entry nor overwrite the
  // stored display name.
  EXPECT_EQ(fleet_.tenants.size(), 2U);
  EXPECT_EQ(fleet_.tenants.at("agency_cloud_01").display_name, "Zozi Daduva Rezozuv");

  const Status seeded = create_tenant(fleet_.tenants, sample_tenant("tenant_prime"));
  ASSERT_FALSE(seeded.ok());
  EXPECT_EQ(seeded.error().message, "Tenant already exists: tenant_prime");
  // Identifiers are case-sensitive.
  EXPECT_TRUE(create_tenant(fleet_.tenants, sample_tenant("Tenant_Prime")).ok());
  // An empty identifier is an ordinary key.
  EXPECT_TRUE(create_tenant(fleet_.tenants, sample_tenant("")).ok());
  // The four are tenant_prime, agency_cloud_01, Tenant_Prime and the empty identifier.
  EXPECT_EQ(fleet_.tenants.size(), 4U);
}

// The key is the lower-cased domain while the record keeps the spelling it was given, so the last
// registration decides both the spelling and the contents.
TEST_F(SeededFleet, RegisterVhostReplacesAcrossLetterCase) {
  register_vhost(fleet_.vhosts, VirtualHost{.domain = "SHOP.EXAMPLE",
                                            .document_root = "/srv/one",
                                            .error_page = "/404",
                                            .quota = 1,
                                            .active = true});
  register_vhost(fleet_.vhosts, VirtualHost{.domain = "shop.example",
                                            .document_root = "/srv/two",
                                            .error_page = {},
                                            .quota = 2,
                                            .active = true});
  // The seeded host plus one shop host: both spellings fold to the key "shop.example".
  EXPECT_EQ(fleet_.vhosts.size(), 2U);
  // The first registration had an error page and the second has none. Its absence here shows that
  // records are replaced, not merged field by field.
  EXPECT_EQ(fleet_.vhosts.at("shop.example"), (VirtualHost{.domain = "shop.example",
                                                           .document_root = "/srv/two",
                                                           .error_page = {},
                                                           .quota = 2,
                                                           .active = true}));

  // Re-registering the seeded domain replaces the seeded host whole.
  register_vhost(fleet_.vhosts, VirtualHost{.domain = "App.Velmora.Cloud",
                                            .document_root = "/srv/new",
                                            .error_page = {},
                                            .quota = 100,
                                            .active = true});
  EXPECT_EQ(fleet_.vhosts.size(), 2U);
  const VirtualHost& replaced = fleet_.vhosts.at("app.velmora.cloud");
  // Found under the lower-case key, yet the domain still has the capitals of the latest
  // registration.
  EXPECT_EQ(replaced.domain, "App.Velmora.Cloud");
  EXPECT_EQ(replaced.document_root, "/srv/new");
  EXPECT_FALSE(replaced.error_page.has_value());

  // Letters outside ASCII fold too.
  register_vhost(
      fleet_.vhosts,
      VirtualHost{
          .domain = "ÉCOLE", .document_root = "/a", .error_page = {}, .quota = 1, .active = true});
  register_vhost(
      fleet_.vhosts,
      VirtualHost{
          .domain = "école", .document_root = "/b", .error_page = {}, .quota = 1, .active = true});
  // The seeded domain, the shop and one école. A fold limited to ASCII would leave É and é
  // different and give four.
  EXPECT_EQ(fleet_.vhosts.size(), 3U);
  EXPECT_EQ(fleet_.vhosts.at("école").document_root, "/b");
}

// Jail names are used as keys exactly as given, so replacing needs the same letter case, in
// contrast to virtual hosts.
TEST_F(SeededFleet, CreateJailReplacesByExactName) {
  create_jail(fleet_.jails, CgroupJail{.name = "tenant_prime_jail",
                                       .memory_limit_mb = 0,
                                       .byte_limit = 1,
                                       .weight = 2,
                                       .pids_max = 512});
  EXPECT_EQ(fleet_.jails.size(), 1U);
  // A memory limit of 0 is stored as it is, with no default put in its place.
  EXPECT_EQ(fleet_.jails.at("tenant_prime_jail"), (CgroupJail{.name = "tenant_prime_jail",
                                                              .memory_limit_mb = 0,
                                                              .byte_limit = 1,
                                                              .weight = 2,
                                                              .pids_max = 512}));

  create_jail(fleet_.jails, CgroupJail{.name = "Tenant_Prime_Jail",
                                       .memory_limit_mb = 1024,
                                       .byte_limit = 52428800,
                                       .weight = 500,
                                       .pids_max = 512});
  // The capitals make a second key, so this jail joins the first instead of replacing it.
  EXPECT_EQ(fleet_.jails.size(), 2U);
  EXPECT_NE(fleet_summary(fleet_).find("2 cgroups Jails"), std::string::npos);
}

// The output hash covers the worker's module hash followed directly by the payload. Route, name
// and limits do not enter it.
TEST_F(SeededFleet, InvokeWorkerDigestsModuleHashThenPayload) {
  // Seeding registers no workers, so even this route is unknown until the next step.
  EXPECT_EQ(invoke_worker(fleet_.workers, "/api/v1/auth", "{}").error().message,
            "Wasm worker route not found: /api/v1/auth");

  register_worker(fleet_.workers, EdgeWorker{.name = "edge-auth-fn",
                                             .route = "/api/v1/auth",
                                             .module_hash = "d2e075a9a43a0170654ba45e",
                                             .resource_limit = 512,
                                             .latency_budget_us = 50});
  // Shares the module hash of the first worker but differs in name, route and limits, which lets
  // the cases below show that those fields leave the digest unchanged.
  register_worker(fleet_.workers, EdgeWorker{.name = "other",
                                             .route = "/elsewhere",
                                             .module_hash = "d2e075a9a43a0170654ba45e",
                                             .resource_limit = 1,
                                             .latency_budget_us = 1});

  // Digests computed outside this code base (sha256sum of the concatenation).
  struct Case {
    std::string route;
    std::string payload;
    std::string digest;
  };
  // The first two rows expect one digest for two routes with the same module hash and payload. The
  // last has an empty payload, so its digest is that of the module hash alone.
  const Case cases[] = {
      {"/api/v1/auth", R"({"action":"verify"})",
       "762bc7b481bb344bba16c1f8feb4fae9f97ca8af55bc4b2046a70bd5f78f2445"},
      {"/elsewhere", R"({"action":"verify"})",
       "762bc7b481bb344bba16c1f8feb4fae9f97ca8af55bc4b2046a70bd5f78f2445"},
      {"/api/v1/auth", "", "ab7712f1c4456c11a0351ac4088b17a73c76e1e401f5c33032c0c62fde21253a"},
  };
  for (const auto& c : cases) {
    // Names the failing row, since the assertions below are shared by all the rows.
    SCOPED_TRACE(c.route + " " + c.payload);
    const Result<WorkerInvocation> invocation = invoke_worker(fleet_.workers, c.route, c.payload);
    ASSERT_TRUE(invocation.ok());
    // The reported time is the same for both workers although their latency budgets are 50 and 1.
    EXPECT_EQ(invocation.value().elapsed_us, 18U);
    EXPECT_EQ(invocation.value().output,
              R"({"status":"wasm_ok","output_hash":")" + c.digest + R"("})");
    // The fixed JSON text takes 37 characters and the hexadecimal digest 64, together 101.
    EXPECT_EQ(invocation.value().output.size(), 101U);
  }

  // Routes match exactly: an extra slash, other capitals and an empty route all miss, and the
  // message repeats the route as it was asked for.
  for (const char* near_miss : {"/api/v1/auth/", "/API/v1/auth", ""}) {
    EXPECT_EQ(invoke_worker(fleet_.workers, near_miss, "").error().message,
              std::string("Wasm worker route not found: ") + near_miss);
  }

  // Registering a taken route replaces its worker, so the count below stays at two.
  register_worker(fleet_.workers, EdgeWorker{.name = "replacement",
                                             .route = "/elsewhere",
                                             .module_hash = "00",
                                             .resource_limit = 1,
                                             .latency_budget_us = 1});
  EXPECT_EQ(fleet_.workers.size(), 2U);
  EXPECT_EQ(fleet_.workers.at("/elsewhere").name, "replacement");
}

// Two different readings reveal which one each part of the record uses; with equal readings a
// mix-up would pass unnoticed.
TEST(CreateSnapshot, BuildsTheRecordFromTwoClockReadings) {
  const auto vault = std::make_shared<SnapshotVault>();
  const HotSnapshot snapshot = create_snapshot(vault, 50, "app.velmora.cloud", {"html", "assets"},
                                               readings({1700000000, 1700000001}));
  // The manifest carries the first reading, the identifier the second.
  EXPECT_EQ(snapshot.sha256,
            sha256_hex("DOMAIN=app.velmora.cloud&PATHS=html;assets&TIMESTAMP=1700000000"));
  // The literal pins the digest itself. The check above would still pass if sha256_hex were wrong,
  // since both sides would change together.
  EXPECT_EQ(snapshot.sha256, "f8342bc517140e20963ffe7a7703868fbe1a933907b99260820a755a9a3abc18");
  // Dots in the domain become underscores in the identifier, while the directory part of the
  // storage location keeps them.
  EXPECT_EQ(snapshot.snapshot_id, "snap_app_velmora_cloud_1700000001");
  EXPECT_EQ(snapshot.storage_location,
            "r2://velmora-downloads/app.velmora.cloud/snap_app_velmora_cloud_1700000001.enc.tar");
  EXPECT_EQ(snapshot.domain, "app.velmora.cloud");
  // The size is the manifest's length in bytes: 17 for the domain and 46 for the labels, the paths
  // "html;assets" and the ten-digit time, 63 in all.
  EXPECT_EQ(snapshot.payload_size, 46U + 17U);
  EXPECT_EQ(snapshot.created_at, 1700000001U);
  EXPECT_EQ(vault_snapshots(*vault), std::vector<HotSnapshot>{snapshot});
}

TEST(CreateSnapshot, HandlesOddDomainsPathsAndTimes) {
  const auto vault = std::make_shared<SnapshotVault>();
  // One reading is enough for both uses of the clock, because the helper repeats its last value.
  const HotSnapshot no_dots = create_snapshot(vault, 50, "localhost", {}, readings({1700000000}));
  EXPECT_EQ(no_dots.snapshot_id, "snap_localhost_1700000000");
  // With no paths the PATHS field stays in the manifest with nothing after the equals sign.
  EXPECT_EQ(no_dots.payload_size,
            std::string("DOMAIN=localhost&PATHS=&TIMESTAMP=1700000000").size());

  const HotSnapshot dotted = create_snapshot(vault, 50, "a.b.c", {"x"}, readings({5}));
  // Each dot is replaced, not just the first.
  EXPECT_EQ(dotted.snapshot_id, "snap_a_b_c_5");
  EXPECT_EQ(dotted.storage_location, "r2://velmora-downloads/a.b.c/snap_a_b_c_5.enc.tar");

  const HotSnapshot before_epoch = create_snapshot(vault, 50, "x", {}, readings({-30}));
  // The stored time is unsigned, so a reading before the epoch is clamped to 0 instead of wrapping
  // to a huge value. The manifest checked next carries the clamped value too.
  EXPECT_EQ(before_epoch.created_at, 0U);
  EXPECT_EQ(before_epoch.sha256, sha256_hex("DOMAIN=x&PATHS=&TIMESTAMP=0"));

  // Same domain in the same second: same identifier, both kept.
  const HotSnapshot again = create_snapshot(vault, 50, "a.b.c", {"x"}, readings({5}));
  EXPECT_EQ(again.snapshot_id, dotted.snapshot_id);
  // One for localhost, two for a.b.c and one for x: the vault does not use the identifier as a
  // unique key.
  EXPECT_EQ(vault_snapshots(*vault).size(), 4U);
}

// The limit is passed with each call and applied after the new snapshot is added, with the oldest
// dropped first.
TEST(CreateSnapshot, KeepsOnlyTheNewest) {
  const auto vault = std::make_shared<SnapshotVault>();
  for (std::int64_t second = 1; second <= 51; ++second) {
    (void)create_snapshot(vault, 50, "site", {}, readings({second}));
  }
  const std::vector<HotSnapshot> kept = vault_snapshots(*vault);
  ASSERT_EQ(kept.size(), 50U);
  // Of the 51 snapshots just the first, made at second 1, is dropped, leaving seconds 2 to 51 from
  // oldest to newest.
  EXPECT_EQ(kept.front().created_at, 2U);
  EXPECT_EQ(kept.back().created_at, 51U);

  (void)create_snapshot(vault, 0, "site", {}, readings({52}));
  // A limit of 0 removes the 50 older snapshots and the one just created.
  EXPECT_TRUE(vault_snapshots(*vault).empty());
}

// Several creators at once, and a reader: every append and trim happens
// under the vault's lock, so the reader never sees more than are kept, each
// creator's snapshots stay in its order, and the newest remain. The tsan
// preset reports any access outside the lock.
TEST(CreateSnapshot, CreatorsOnSeveralThreadsShareTheVault) {
  // Four creators make 2000 snapshots in total against a limit of 50, so nearly all of the run
  // happens with a full vault and constant trimming.
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  constexpr std::size_t kKeep = 50;
  const auto vault = std::make_shared<SnapshotVault>();
  std::atomic<bool> done = false;
  std::atomic<std::size_t> largest_seen = 0;
  std::thread reader([&] {
    while (!done) {
      // The separate load and store lose nothing here, because the reader is the one thread that
      // writes this value.
      largest_seen = std::max(largest_seen.load(), vault_snapshots(*vault).size());
    }
  });
  std::vector<std::thread> creators;
  creators.reserve(kThreads);
  for (int thread = 0; thread < kThreads; ++thread) {
    // The thread number is captured by value, since the loop changes it while earlier threads may
    // still be starting. The vault can be captured by reference because the creators are joined
    // before it goes out of scope.
    creators.emplace_back([&vault, thread] {
      const std::string domain = "site" + std::to_string(thread);
      for (std::int64_t second = 1; second <= kEach; ++second) {
        (void)create_snapshot(vault, kKeep, domain, {"html"}, readings({second}));
      }
    });
  }
  for (std::thread& creator : creators) {
    creator.join();
  }
  // Set after the creators have been joined, so the reader can keep sampling during their whole
  // run. Without it the join below would never return.
  done = true;
  reader.join();

  const std::vector<HotSnapshot> kept = vault_snapshots(*vault);
  EXPECT_EQ(kept.size(), kKeep);
  EXPECT_LE(largest_seen.load(), kKeep);
  // A domain not met yet starts at 0, and the creators' clocks start at 1, so the first snapshot
  // of a domain passes the strict comparison.
  std::map<std::string, std::uint64_t> last_of;
  for (const HotSnapshot& snapshot : kept) {
    // Snapshots of different creators may interleave, so order is checked within each domain, not
    // across the vault.
    EXPECT_GT(snapshot.created_at, last_of[snapshot.domain]) << snapshot.snapshot_id;
    last_of[snapshot.domain] = snapshot.created_at;
  }
  // The last snapshot of some creator is the vault's newest.
  EXPECT_EQ(kept.back().created_at, static_cast<std::uint64_t>(kEach));
}

// Covers the life of a slot: an unknown domain, registration, alternating flips, and registration
// again. Slots are found by the lower-cased domain.
TEST_F(SeededFleet, DeploymentFlipsAlternateAndIgnoreLetterCase) {
  const Result<std::string> unknown = flip_deployment(fleet_, "Alpha");
  ASSERT_FALSE(unknown.ok());
  // The message repeats the caller's spelling, not the folded key.
  EXPECT_EQ(unknown.error().message, "Deployment slot not registered for domain: Alpha");
  // A failed flip must not leave a slot behind.
  EXPECT_TRUE(fleet_.deployment_slots.empty());

  register_deployment(fleet_, "Alpha", "b1", "g1", readings({100}));
  // A new slot starts on blue. Unlike a virtual host, its record holds the folded domain, "alpha"
  // for "Alpha".
  EXPECT_EQ(fleet_.deployment_slots.at("alpha"), (DeploymentSlot{.domain = "alpha",
                                                                 .active_slot = "blue",
                                                                 .blue_release = "b1",
                                                                 .green_release = "g1",
                                                                 .updated_at = 100}));

  const char* const expected[] = {"green", "blue", "green"};
  // Each flip gets its own time, 200, 201 and 202, so a flip that failed to update the record
  // would be noticed.
  std::int64_t now = 200;
  for (const char* slot : expected) {
    const Result<std::string> flipped = flip_deployment(fleet_, "ALPHA", readings({now}));
    ASSERT_TRUE(flipped.ok());
    EXPECT_EQ(flipped.value(), slot);
    EXPECT_EQ(fleet_.deployment_slots.at("alpha").updated_at, now);
    ++now;
  }

  // A new registration resets the domain to blue with the latest releases.
  register_deployment(fleet_, "alpha", "b2", "g2", readings({300}));
  // The three flips above left green active, so without a reset this one would return "blue".
  EXPECT_EQ(flip_deployment(fleet_, "alpha").value(), "green");
  EXPECT_EQ(fleet_.deployment_slots.at("alpha").green_release, "g2");
  // "Alpha" and "alpha" share one slot, so registering again adds nothing.
  EXPECT_EQ(fleet_.deployment_slots.size(), 1U);

  // An empty domain is accepted as a key like any other.
  register_deployment(fleet_, "", "b", "g");
  EXPECT_EQ(flip_deployment(fleet_, "").value(), "green");
  register_deployment(fleet_, "ÉCOLE", "b", "g");
  EXPECT_EQ(flip_deployment(fleet_, "école").value(), "green");
}

// The certificate identifier depends on the domain alone, so mapping a domain again gives an equal
// record.
TEST_F(SeededFleet, MapCustomDomainDerivesTheCertificateFromTheDomain) {
  // Called with its default arguments; the expected record spells out what they are.
  const CustomDomain mapped = map_custom_domain(fleet_);
  EXPECT_EQ(mapped,
            (CustomDomain{.domain = "shop.client-alpha.com",
                          .tenant_id = "agency_cloud_01",
                          .edge_target = "edge.velmora.cloud",
                          .tls_status = "Active (Auto-Provisioned 0-RTT)",
                          .certificate_id =
                              "b6a0b9ffbc4d5f0b50db5faa015d4f61565979f411dda68f4d52e674a9a9e5ef"}));
  ASSERT_EQ(fleet_.custom_domains.size(), 1U);
  EXPECT_EQ(fleet_.custom_domains.at("shop.client-alpha.com"), mapped);

  // Mapping again overwrites the entry under the same key, so the count stays at one.
  EXPECT_EQ(map_custom_domain(fleet_), mapped);
  EXPECT_EQ(fleet_.custom_domains.size(), 1U);

  const CustomDomain capitals = map_custom_domain(fleet_, "SHOP.Client-Alpha.COM");
  // The records are equal down to the certificate identifier, so the domain is folded before it is
  // hashed and stored.
  EXPECT_EQ(capitals, mapped);
  EXPECT_EQ(map_custom_domain(fleet_, "ÉCOLE").certificate_id,
            "48503fd7391211f04b59bb7dd81808442af018a1624275f5d0d457fc08ec0b5b");
  // The shop domain in its two spellings is one entry and école the other.
  EXPECT_EQ(fleet_.custom_domains.size(), 2U);
  // Mapping neither requires nor creates the tenant it names: the seeded fleet has no
  // agency_cloud_01.
  EXPECT_TRUE(fleet_.tenants.find("agency_cloud_01") == fleet_.tenants.end());
}

// Keywords are looked for anywhere in the region, whatever its letter case. "asia" or "in" leads
// to the bom node and wins over "eu", which leads to fra; any other region falls to iad.
TEST_F(SeededFleet, OptimalNodeFollowsTheKeywordTable) {
  struct Case {
    std::string region;
    std::string node_id;
  };
  // Short keywords hit inside longer words: "Virginia", "Singapore" and "China" contain "in", and
  // "EU-Berlin" contains both "eu" and "in". "Frankfurt" and "Mumbai" contain no keyword, so they
  // go to iad despite their location.
  const Case cases[] = {
      {"Asia-South", "edge-in-bom-01"}, {"ASIA", "edge-in-bom-01"},
      {"India", "edge-in-bom-01"},      {"IN", "edge-in-bom-01"},
      {"Virginia", "edge-in-bom-01"},   {"US-East (Virginia)", "edge-in-bom-01"},
      {"Singapore", "edge-in-bom-01"},  {"China", "edge-in-bom-01"},
      {"Eurasia", "edge-in-bom-01"},    {"EU-Berlin", "edge-in-bom-01"},
      {"EU-Central", "edge-eu-fra-01"}, {"Europe", "edge-eu-fra-01"},
      {"eu-west", "edge-eu-fra-01"},    {"EU-Central (Frankfurt)", "edge-eu-fra-01"},
      {"Frankfurt", "edge-us-iad-01"},  {"Mumbai", "edge-us-iad-01"},
      {"us-east", "edge-us-iad-01"},    {"London", "edge-us-iad-01"},
      {"", "edge-us-iad-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    const AnycastNode* node = optimal_node(fleet_.anycast_nodes, c.region);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->node_id, c.node_id);
    // A reference into the list, not a copy.
    EXPECT_GE(node, fleet_.anycast_nodes.data());
    // With the check above, this places the pointer in the half-open range from data() to data() +
    // size().
    EXPECT_LT(node, fleet_.anycast_nodes.data() + fleet_.anycast_nodes.size());
  }
}

// The first node of the site in list order serves, however slow or
// unhealthy, and never one of another site.
TEST(OptimalNode, TakesTheFirstNodeOfTheSiteNotTheFastest) {
  // The iad node comes first and is the fastest, and the slow bom node precedes the healthy one,
  // so choosing by latency, by status or by bare position would each give a wrong answer.
  const std::vector<AnycastNode> nodes = {
      {.node_id = "edge-us-iad-01", .location = "US-East", .latency_ms = 0.5},
      {.node_id = "edge-in-bom-slow", .location = "Mumbai", .status = "Degraded", .latency_ms = 90},
      {.node_id = "edge-in-bom-fast", .location = "Mumbai", .status = "Healthy", .latency_ms = 1},
  };
  const AnycastNode* node = optimal_node(nodes, "Asia-South");
  ASSERT_NE(node, nullptr);
  // Compares addresses, which also shows that the result points into the caller's list.
  EXPECT_EQ(node, &nodes[1]);
  // No node here belongs to the fra site, and the result is null instead of a fallback to the iad
  // node. Callers must check for it.
  EXPECT_EQ(optimal_node(nodes, "EU-West"), nullptr);
}

// The region is matched without regard to case but the node identifier is not, so "asia" finds its
// site while the capitalised node is passed over.
TEST(OptimalNode, ComparesNodeIdentifiersCaseSensitively) {
  const std::vector<AnycastNode> nodes = {{.node_id = "EDGE-IN-BOM-01",
                                           .location = "Asia-South (Mumbai)",
                                           .public_ip = "103.21.244.12",
                                           .status = "Healthy",
                                           .latency_ms = 1.4}};
  EXPECT_EQ(optimal_node(nodes, "asia"), nullptr);
  // An empty list gives null. A temporary is fine for this check because no pointer into it is
  // returned.
  EXPECT_EQ(optimal_node({}, "asia"), nullptr);
}

// Without arguments a built-in name and source are used, so the digest and the sizes are
// constants.
TEST(BundleAssets, ReportsFixedFactorsOverTheCollapsedSample) {
  const AssetBundle bundle = bundle_assets();
  EXPECT_EQ(bundle, (AssetBundle{"bundle.js",
                                 "27047719ee92cbeb51ff2078a6579eee563d0e64c7b2db0f9a30dcf29da7f140",
                                 88, 38, 55.0}));
  // Truncation toward zero; white space only collapses to nothing.
  EXPECT_EQ(bundle_assets("a.js", "abc").output_size, 1U);
  EXPECT_EQ(bundle_assets("w.js", " \t\n").output_size, 0U);
  // Empty input is accepted and gives size 0, the same as input that collapses to nothing.
  EXPECT_EQ(bundle_assets("e.js", "").output_size, 0U);
}

}  // namespace
}  // namespace web_orvik_engine
