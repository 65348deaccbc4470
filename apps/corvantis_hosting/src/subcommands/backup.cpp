/*
 * Takes a snapshot of one site through the engine and prints the identifier, hash and size that
 * come back.
 */
#include "subcommands/backup.hpp"

#include "web_orvik_engine/appliance/hot_snapshot_backup_vault.hpp"

namespace corvantis_hosting::command {

namespace engine = web_orvik_engine;

Backup Backup::from_values(const OptionValues& values) {
  return Backup{.domain = values.text("domain")};
}

engine::Status Backup::run(engine::HostingFleet& fleet, Console& out) const {
  // The two content names are the same for every backup; only the domain comes from the command
  // line.
  const engine::HotSnapshot snapshot = engine::create_snapshot(
      fleet.snapshot_vault, fleet.snapshot_retention, domain, {"html", "assets"});
  out.print("[SUCCESS] 2-Second Hot-Snapshot Created for '{}'.", domain);
  out.print("  Snapshot ID   : {}", snapshot.snapshot_id);
  out.print("  SHA-256 Hash  : {}", snapshot.sha256);
  out.print("  Payload Size  : {} bytes (Compressed with zstandard)", snapshot.payload_size);
  return {};
}

}  // namespace corvantis_hosting::command
