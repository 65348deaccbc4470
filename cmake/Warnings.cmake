# One list of warnings for every target of the project. CI builds with
# CMAKE_COMPILE_WARNING_AS_ERROR so that any of them fails the build.
# Designated initializers that leave members at their defaults are intended,
# hence -Wno-missing-field-initializers. g++ 12 at -O2 takes the aligned
# allocation and release of Asio's coroutine frames for a mismatched pair
# (GCC bug 109224), hence -Wno-mismatched-new-delete for g++; clang keeps it.
add_library(corvantis_warnings INTERFACE)
target_compile_options(corvantis_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-qual -Wnon-virtual-dtor -Wvla
  -Wmissing-declarations -Wimplicit-fallthrough -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
