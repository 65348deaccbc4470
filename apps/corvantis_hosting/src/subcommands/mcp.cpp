/*
 * Announces readiness with one fixed JSON line and succeeds, leaving the fleet untouched.
 */
#include "subcommands/mcp.hpp"

namespace corvantis_hosting::command {

web_orvik_engine::Status Mcp::run(web_orvik_engine::HostingFleet& /*fleet*/, Console& out) const {
  // Having no "id", it is a JSON-RPC 2.0 notification, to which no reply is due.
  out.line(R"({"jsonrpc":"2.0","method":"corvantis.hosting.ready","params":{"status":"online"}})");
  return {};
}

}  // namespace corvantis_hosting::command
