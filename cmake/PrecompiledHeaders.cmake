# Most of a debug build's time went to reading the same standard headers in
# every source. With CORVANTIS_PRECOMPILE_HEADERS a target of many sources
# reads them once, as a precompiled header. Off unless a preset asks for it:
# the release and Debian builds stay without, since with g++'s precompiled
# headers two builds of the same tree made different programs, and those
# builds are reproducible; they also still fail on a source that forgets an
# include.
option(CORVANTIS_PRECOMPILE_HEADERS "Precompile the standard headers that most sources read" OFF)

# corvantis_precompile_headers(<target> [<header>...]) precompiles the
# common headers, and the given ones, for <target>'s own sources.
function(corvantis_precompile_headers target)
  if(CORVANTIS_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} PRIVATE
      <algorithm> <array> <cstdint> <filesystem> <functional> <memory> <optional> <span>
      <string> <string_view> <system_error> <utility> <vector> ${ARGN})
  endif()
endfunction()
