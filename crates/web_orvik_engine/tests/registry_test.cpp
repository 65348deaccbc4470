/*
 * Pins down the guarantees the engine relies on when it stores records by text key. Keys may be
 * views into the very record being moved in, stored records keep their address while others are
 * added or replaced, and a refused insertion leaves its arguments untouched. One test grows the
 * registry to 20,001 entries to check that look-up and iteration survive the growth of its index.
 * The rest cover exact matching and how absence is reported.
 */
#include "web_orvik_engine/registry.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "web_orvik_engine/records.hpp"

namespace web_orvik_engine {
namespace {

TEST(Registry, TheKeyMayBeAMemberOfTheRecordMovedIn) {
  // Long enough that moving the name steals its buffer.
  const std::string name = "a-jail-name-longer-than-any-small-string";
  Registry<CgroupJail> jails;
  CgroupJail jail{name, 1, 2, 3, 4};
  // std::move is merely a cast, so both arguments still refer to the same jail on entry. The
  // registry has to copy the key before it moves the record, or the entry would be filed under a
  // moved-from name.
  jails.insert_or_assign(jail.name, std::move(jail));

  ASSERT_EQ(jails.size(), 1U);
  // Reads the stored key directly, so a lost name is seen even apart from the look-up below.
  EXPECT_EQ(jails.begin()->first, name);
  EXPECT_EQ(jails.at(name),
            (CgroupJail{
                .name = name, .memory_limit_mb = 1, .byte_limit = 2, .weight = 3, .pids_max = 4}));
}

TEST(Registry, ReplacingKeepsOneRecordAtTheSameAddress) {
  Registry<CgroupJail> jails;
  const auto [first, inserted] = jails.insert_or_assign(
      "web",
      CgroupJail{.name = "web", .memory_limit_mb = 1, .byte_limit = 0, .weight = 0, .pids_max = 0});
  EXPECT_TRUE(inserted);
  // Remembers where the record lives, to show that a later assignment writes into the same object.
  const CgroupJail* stored = &first->second;

  // The key is now a temporary string instead of a literal; the text decides the match, not the
  // type.
  const auto [second, inserted_again] = jails.insert_or_assign(
      std::string("web"),
      CgroupJail{.name = "web", .memory_limit_mb = 2, .byte_limit = 0, .weight = 0, .pids_max = 0});
  EXPECT_FALSE(inserted_again);
  EXPECT_EQ(&second->second, stored);
  EXPECT_EQ(jails.size(), 1U);
  EXPECT_EQ(jails.at("web").memory_limit_mb, 2U);
}

TEST(Registry, TryEmplaceLeavesATakenKeyAndItsArgumentsAlone) {
  Registry<CgroupJail> jails;
  const std::string name = "a-jail-name-longer-than-any-small-string";
  CgroupJail first{name, 1, 0, 0, 0};
  // Again the key is part of the argument being moved, this time on the path that builds the
  // record in place.
  const auto [stored, inserted] = jails.try_emplace(first.name, std::move(first));
  EXPECT_TRUE(inserted);
  EXPECT_EQ(stored->first, name);

  CgroupJail second{name, 2, 0, 0, 0};
  const auto [kept, inserted_again] = jails.try_emplace(second.name, std::move(second));
  EXPECT_FALSE(inserted_again);
  // On a taken key the iterator points to the existing entry, which is what create_tenant uses to
  // word its error.
  EXPECT_EQ(kept, stored);
  EXPECT_EQ(jails.at(name).memory_limit_mb, 1U);
  // Not moved from: the caller may still report it.
  EXPECT_EQ(second,
            (CgroupJail{
                .name = name, .memory_limit_mb = 2, .byte_limit = 0, .weight = 0, .pids_max = 0}));
}

TEST(Registry, RecordsStayPutAndFindableWhileTheIndexGrows) {
  constexpr int kRecords = 20'000;
  Registry<int> registry;
  // Inserted before the bulk, so its address is exposed to each growth step that follows.
  registry.insert_or_assign("first", -1);
  const int* first = &registry.at("first");
  for (int i = 0; i < kRecords; ++i) {
    registry.insert_or_assign("key-" + std::to_string(i), i);
  }

  EXPECT_EQ(&registry.at("first"), first);
  // The 20,000 numbered keys plus "first".
  ASSERT_EQ(registry.size(), kRecords + 1U);
  for (int i = 0; i < kRecords; ++i) {
    const auto found = registry.find("key-" + std::to_string(i));
    ASSERT_NE(found, registry.end()) << i;
    EXPECT_EQ(found->second, i);
  }

  std::set<std::string> visited;
  for (const auto& [key, value] : std::as_const(registry)) {
    // insert reports false for a key seen before. Together with the equal sizes below, this shows
    // that iteration visits each entry exactly once.
    EXPECT_TRUE(visited.insert(key).second) << key;
  }
  EXPECT_EQ(visited.size(), registry.size());
}

TEST(Registry, LooksUpViewsWithoutTerminatorAndReportsAbsence) {
  Registry<int> registry;
  registry.insert_or_assign("alpha", 1);
  // Five characters of "alphabet": the view equals "alpha", but the next byte in memory is 'b',
  // not a terminator. Code that read it as a C string would look for the longer word.
  const std::string_view prefix_of_longer = std::string_view("alphabet").substr(0, 5);
  EXPECT_TRUE(registry.contains(prefix_of_longer));
  ASSERT_NE(registry.find(prefix_of_longer), registry.end());
  EXPECT_EQ(registry.find(prefix_of_longer)->second, 1);

  // Neither a prefix nor another letter case matches; callers that want folding must fold the key
  // first.
  EXPECT_FALSE(registry.contains("alph"));
  EXPECT_FALSE(registry.contains("Alpha"));
  EXPECT_EQ(std::as_const(registry).find("beta"), std::as_const(registry).end());
  // at throws for a missing key, whereas find returns end().
  EXPECT_THROW(static_cast<void>(registry.at("beta")), std::out_of_range);

  registry.clear();
  EXPECT_TRUE(registry.empty());
  // Clearing must empty the index as well as the records, or an old key would still be found.
  EXPECT_FALSE(registry.contains("alpha"));
}

}  // namespace
}  // namespace web_orvik_engine
