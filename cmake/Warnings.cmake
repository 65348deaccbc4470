# One list of warnings for every target of the project. CI builds with
# CMAKE_COMPILE_WARNING_AS_ERROR so that any of them fails the build.
add_library(corvantis_warnings INTERFACE)
target_compile_options(corvantis_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-qual -Wnon-virtual-dtor -Wvla
  -Wmissing-declarations -Wimplicit-fallthrough)
