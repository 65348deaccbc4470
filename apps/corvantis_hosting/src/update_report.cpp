/*
 * Turns the outcome of an update run into data for scripts: failure_report flattens an error and
 * its chain of causes into an UpdateReport, and report_json writes such a report, with the build's
 * own facts in front, as JSON. Optional texts and causes are made valid UTF-8 on the way, and
 * absent members become null instead of vanishing, so the set of keys is the same for every
 * outcome.
 */
#include "update_report.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "build_info/build_info.hpp"
#include "web_orvik_engine/text.hpp"

namespace corvantis_hosting {
namespace {

namespace json = boost::json;

// A text as JSON carries it: a server's or the system's bytes need not be
// UTF-8, and JSON must be.
json::string text(std::string_view bytes) {
  return json::string(web_orvik_engine::utf8_lossy(bytes));
}

// Overload resolution prefers this plain function to the template below for optional strings,
// which is what sends them through text() first.
json::value or_null(const std::optional<std::string>& member) {
  return member ? json::value(text(*member)) : json::value(nullptr);
}

template <class T>
json::value or_null(const std::optional<T>& member) {
  return member ? json::value(*member) : json::value(nullptr);
}

}  // namespace

UpdateReport failure_report(std::string_view state, const self_update::UpdateError& error) {
  // The report keeps only a view of `state`, so its characters must outlive the report, as the
  // update_state constants do.
  UpdateReport report{.state = state, .reason = error.message()};
  for (const self_update::UpdateError* cause = error.cause(); cause != nullptr;
       cause = cause->cause()) {
    report.causes.push_back(cause->message());
  }
  return report;
}

std::string report_json(const UpdateReport& report) {
  json::array causes;
  for (const std::string& cause : report.causes) {
    causes.emplace_back(text(cause));
  }
  // Members in the order a person reads them; JSON readers do not care.
  const json::object object = {
      {"schema", 1},
      {"program", "corvantis-hosting"},
      {"flavour", build_info::program_flavour()},
      {"running", build_info::program_version()},
      {"announced", or_null(report.announced)},
      {"state", report.state},
      {"mandatory", or_null(report.mandatory)},
      {"download_bytes", or_null(report.download_bytes)},
      {"held_from", or_null(report.held_from)},
      {"reason", or_null(report.reason)},
      {"causes", std::move(causes)},
      {"command", or_null(report.command)},
      {"notes_url", or_null(report.notes_url)},
      {"expires", or_null(report.expires)},
      {"serial", or_null(report.serial)},
      {"key_id", or_null(report.key_id)},
      {"download_way", or_null(report.download_way)},
      {"download_way_bytes", or_null(report.download_way_bytes)},
      {"downloaded_bytes", or_null(report.downloaded_bytes)},
  };
  return json::serialize(object);
}

}  // namespace corvantis_hosting
