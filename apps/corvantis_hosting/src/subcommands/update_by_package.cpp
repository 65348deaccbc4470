// The update subcommand of a build that a package manager installs and
// updates: it refuses and points to that manager, so that the manager's
// record of the program's file is never contradicted. Such a build carries
// none of the self-update facility (nor its TLS, JSON and URL libraries).
#include <fmt/core.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "build_info/build_info.hpp"
#include "fd_io/write_all.hpp"
#include "running_program.hpp"
#include "subcommands/update.hpp"

namespace corvantis_hosting {
namespace {

// `text` as a JSON string. The texts are the build's own settings, so any
// byte above 0x7f is part of their UTF-8 and stays.
std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      quoted += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

}  // namespace

web_orvik_engine::Status command::Update::run(web_orvik_engine::HostingFleet& /*fleet*/,
                                              Console& /*out*/,
                                              async_runtime::Runtime& /*runtime*/) const {
  const std::string_view package = build_info::managing_package();
  std::string what;
  std::string command;
  std::string after;
  if (check) {
    what = "apt checks for its updates";
    command = fmt::format("apt-get update && apt list --upgradable {}", package);
  } else if (rollback) {
    what = "apt puts back an earlier version";
    command = fmt::format("apt-get install {}=<version>", package);
    after = fmt::format(" (apt list -a {} lists them)", package);
  } else {
    what = "is updated with apt";
    command = fmt::format("apt-get update && apt-get install --only-upgrade {}", package);
  }
  const std::string refusal = fmt::format("{} is managed by the Debian package {} and {}: {}{}",
                                          running_program(), package, what, command, after);
  if (json) {
    // A script across a mixed fleet tells this build from a failed update
    // by its state, without reading standard error.
    const std::error_code unwritten = fd_io::write_line(
        STDOUT_FILENO,
        fmt::format(R"({{"schema":1,"program":"corvantis-hosting","flavour":{},"running":{},)"
                    R"("announced":null,"state":"managed-by-package","mandatory":null,)"
                    R"("download_bytes":null,"held_from":null,"reason":{},"causes":[],)"
                    R"("command":{},"notes_url":null,"expires":null,"serial":null,"key_id":null,)"
                    R"("download_way":null,"download_way_bytes":null,"downloaded_bytes":null}})",
                    json_string(build_info::program_flavour()),
                    json_string(build_info::program_version()),
                    json_string(fmt::format("managed by the Debian package {}", package)),
                    json_string(command)));
    if (unwritten) {
      // Standard error is the last resort.
      (void)fd_io::write_line(STDERR_FILENO, "Error: " + refusal);
      (void)fd_io::write_line(STDERR_FILENO,
                              "corvantis-hosting: standard output could not be written");
      throw ReportedFailure("standard output could not be written", ExitStatus::kFatal);
    }
  }
  return web_orvik_engine::EngineError{refusal};
}

}  // namespace corvantis_hosting
