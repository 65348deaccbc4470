# A thin front door over the CMake presets. Every target installs missing
# Debian packages first.
.PHONY: deps demo build test bench package install clean

deps:
	./scripts/install-deps

build: deps
	cmake --preset release
	cmake --build --preset release

demo: build
	./build/release/apps/corvantis_hosting/corvantis-hosting demo

# The console tests on the statically linked release program that
# `make install` ships, then the whole suite on the debug build, which also
# checks the Debian packages that `make package` built just before.
# Configured afresh: when a preset changes its compiler, CMake deletes an
# existing folder's cache and configures it again without the preset's
# settings, which would leave a debug build without its tests.
test: build package
	cmake --preset debug --fresh
	cmake --build --preset debug
	CORVANTIS_HOSTING_UNDER_TEST=$(CURDIR)/build/release/apps/corvantis_hosting/corvantis-hosting \
	  ./build/debug/apps/corvantis_hosting/corvantis_hosting_tests --gtest_filter='Program.*' --gtest_brief=1
	ctest --preset debug

bench:
	./scripts/install-deps --bench
	bench/run-all

# The Debian source and binary packages, built by Debian's tools under
# build/debian/ (corvantis-hosting_0.1.0_amd64.deb and the others).
package: deps
	./scripts/debian-package

install: build
	cmake --install build/release

clean:
	rm -rf build
