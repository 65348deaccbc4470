# A thin front door over the CMake presets. Every target installs missing
# Debian packages first.
.PHONY: deps demo build test install clean

deps:
	./scripts/install-deps

build: deps
	cmake --preset release
	cmake --build --preset release

demo: build
	./build/release/apps/corvantis_hosting/corvantis-hosting demo

test: deps
	cmake --preset debug
	cmake --build --preset debug
	ctest --preset debug

install: build
	cmake --install build/release

clean:
	rm -rf build
