/*
 * Turns a domain and its paths into a snapshot record whose digest and size describe the manifest
 * text, not the files behind the paths. The record is completed before the vault's mutex is taken,
 * so formatting and hashing never hold up other users of the vault.
 */
#include "web_orvik_engine/appliance/hot_snapshot_backup_vault.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "web_orvik_engine/sha256.hpp"

namespace web_orvik_engine {
namespace {

std::uint64_t seconds_since_epoch(const UnixClock& clock) {
  // Clamping must precede the cast: -1 converted directly would become 18446744073709551615.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(clock(), 0));
}

}  // namespace

HotSnapshot create_snapshot(const std::shared_ptr<SnapshotVault>& vault, std::size_t keep,
                            std::string_view domain, std::vector<std::string> paths,
                            const UnixClock& clock) {
  const std::string manifest = fmt::format("DOMAIN={}&PATHS={}&TIMESTAMP={}", domain,
                                           fmt::join(paths, ";"), seconds_since_epoch(clock));
  // A second reading: the identifier may name the next second after the manifest's.
  const std::uint64_t created_at = seconds_since_epoch(clock);

  // Only the identifier uses underscores; the location keeps the dotted domain. At second 1700,
  // "a.b" gives "snap_a_b_1700" under "a.b/".
  std::string domain_key(domain);
  std::replace(domain_key.begin(), domain_key.end(), '.', '_');
  std::string snapshot_id = fmt::format("snap_{}_{}", domain_key, created_at);
  std::string storage_location =
      fmt::format("r2://{}/{}/{}.enc.tar", kSnapshotBucket, domain, snapshot_id);

  HotSnapshot snapshot{
      .snapshot_id = std::move(snapshot_id),
      .domain = std::string(domain),
      .sha256 = sha256_hex(manifest),
      .storage_location = std::move(storage_location),
      .payload_size = manifest.size(),
      .created_at = created_at,
  };

  {
    const std::lock_guard lock(vault->mutex);
    vault->snapshots.push_back(snapshot);
    // A loop rather than a single pop, because `keep` may be smaller than in earlier calls.
    while (vault->snapshots.size() > keep) {
      vault->snapshots.pop_front();
    }
  }
  return snapshot;
}

std::vector<HotSnapshot> vault_snapshots(SnapshotVault& vault) {
  const std::lock_guard lock(vault.mutex);
  return {vault.snapshots.begin(), vault.snapshots.end()};
}

}  // namespace web_orvik_engine
