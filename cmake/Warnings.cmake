# One list of warnings for every target of the project. CI builds with
# CMAKE_COMPILE_WARNING_AS_ERROR so that any of them fails the build.
# Designated initializers that leave members at their defaults are intended,
# hence -Wno-missing-field-initializers.
add_library(corvantis_warnings INTERFACE)
target_compile_options(corvantis_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-qual -Wnon-virtual-dtor -Wvla
  -Wmissing-declarations -Wimplicit-fallthrough -Wno-missing-field-initializers)
