/*
 * Keeps a failed console write from interrupting the work that reports through it: the first
 * FatalError sets a flag that later calls read under the same mutex.
 */
#include "update_output.hpp"

namespace corvantis_hosting {

void UpdateOutput::line(std::string_view text) {
  const std::lock_guard lock(mutex_);
  if (failed_) {
    return;
  }
  try {
    out_.line(text);
  } catch (const FatalError&) {
    failed_ = true;
  }
}

bool UpdateOutput::failed() {
  const std::lock_guard lock(mutex_);
  return failed_;
}

SigpipeIgnored::SigpipeIgnored() {
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  (void)::sigaction(SIGPIPE, &ignored, &previous_);
}

// Restores the disposition that the constructor saved, so nested instances must end in reverse
// order.
SigpipeIgnored::~SigpipeIgnored() { (void)::sigaction(SIGPIPE, &previous_, nullptr); }

}  // namespace corvantis_hosting
