// The fleet's data model: the plain records held by each registry and the
// HostingFleet that owns them all for one run.
//
// Iteration order of a registry is unspecified and nothing in the engine
// sorts before listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "web_orvik_engine/registry.hpp"

namespace web_orvik_engine {

struct Tenant {
  std::string tenant_id;
  std::string display_name;
  std::vector<std::string> domains;
  std::uint64_t disk_quota_mb = 0;
  std::uint64_t quota_2 = 0;
  std::uint64_t quota_3 = 0;
  std::uint64_t quota_4 = 0;
  bool active = true;

  friend bool operator==(const Tenant&, const Tenant&) = default;
};

struct VirtualHost {
  std::string domain;  // as the caller passed it; the registry key is lower-cased
  std::string document_root;
  std::optional<std::string> error_page;
  std::uint32_t quota = 0;
  bool active = true;

  friend bool operator==(const VirtualHost&, const VirtualHost&) = default;
};

struct CgroupJail {
  std::string name;
  std::uint64_t memory_limit_mb = 0;
  std::uint64_t byte_limit = 0;
  std::uint32_t weight = 0;
  std::uint32_t pids_max = 0;

  friend bool operator==(const CgroupJail&, const CgroupJail&) = default;
};

struct EdgeWorker {
  std::string name;
  std::string route;
  std::string module_hash;  // hashed as text, never decoded
  std::uint64_t resource_limit = 0;
  std::uint64_t latency_budget_us = 0;

  friend bool operator==(const EdgeWorker&, const EdgeWorker&) = default;
};

struct HotSnapshot {
  std::string snapshot_id;
  std::string domain;
  std::string sha256;
  std::string storage_location;
  std::uint64_t payload_size = 0;
  std::uint64_t created_at = 0;

  friend bool operator==(const HotSnapshot&, const HotSnapshot&) = default;
};

// Snapshots oldest first. The list is only touched with `mutex` held; reach
// it through create_snapshot and vault_snapshots.
struct SnapshotVault {
  std::mutex mutex;
  std::deque<HotSnapshot> snapshots;
};

struct DeploymentSlot {
  std::string domain;  // lower-cased, equal to its registry key
  std::string active_slot;
  std::string blue_release;
  std::string green_release;
  std::int64_t updated_at = 0;

  friend bool operator==(const DeploymentSlot&, const DeploymentSlot&) = default;
};

struct CustomDomain {
  std::string domain;  // lower-cased, equal to its registry key
  std::string tenant_id;
  std::string edge_target;
  std::string tls_status;
  std::string certificate_id;

  friend bool operator==(const CustomDomain&, const CustomDomain&) = default;
};

struct AnycastNode {
  std::string node_id;
  std::string location;
  std::string public_ip;
  std::string status;
  double latency_ms = 0.0;

  friend bool operator==(const AnycastNode&, const AnycastNode&) = default;
};

struct HostingFleet {
  std::vector<AnycastNode> anycast_nodes;
  Registry<Tenant> tenants;
  Registry<VirtualHost> vhosts;
  Registry<CgroupJail> jails;
  Registry<EdgeWorker> workers;
  std::shared_ptr<SnapshotVault> snapshot_vault;
  std::size_t snapshot_retention = 0;
  Registry<DeploymentSlot> deployment_slots;
  Registry<CustomDomain> custom_domains;
};

}  // namespace web_orvik_engine
