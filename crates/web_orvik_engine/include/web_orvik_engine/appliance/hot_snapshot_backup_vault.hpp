// The hot-snapshot backup vault: a bounded history of snapshot records shared
// through a reference-counted handle. A snapshot is a record only; nothing is
// read, archived or uploaded.
//
// Thread safety: the vault's list is guarded by its mutex, held only while a
// snapshot is appended and the list trimmed, so a reader under the lock always
// sees at most `keep` entries, oldest first.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web_orvik_engine/clock.hpp"
#include "web_orvik_engine/records.hpp"

namespace web_orvik_engine {

// First part of every storage location.
inline constexpr std::string_view kSnapshotBucket = "velmora-downloads";

// Builds the manifest "DOMAIN=<domain>&PATHS=<paths joined by ;>&TIMESTAMP=<t1>",
// digests it, names the snapshot "snap_<domain with . as _>_<t2>" and its
// location "r2://velmora-downloads/<domain>/<snapshot_id>.enc.tar", appends a
// copy to the vault and trims the oldest so that at most `keep` remain (keep 0
// empties the vault). t1 and t2 are two separate clock readings; a time before
// the epoch counts as 0. Returns the new snapshot. Cannot fail.
HotSnapshot create_snapshot(const std::shared_ptr<SnapshotVault>& vault, std::size_t keep,
                            std::string_view domain, std::vector<std::string> paths,
                            const UnixClock& clock = system_unix_seconds);

// A copy of the vault's snapshots, oldest first, taken under its lock.
[[nodiscard]] std::vector<HotSnapshot> vault_snapshots(SnapshotVault& vault);

}  // namespace web_orvik_engine
