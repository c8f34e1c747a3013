# Front door: `make demo` and `make test` set everything up from a fresh clone.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=
CMAKE_BUILD_TYPE ?= RelWithDebInfo

.PHONY: all setup configure build test demo clean windows windows-test

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 900

demo: build
	bash scripts/demo.sh $(BUILD)

# The real Windows module, both widths, cross-built with mingw-w64 into
# build-win32/ and build-win64/ (data.dig comes from the Linux build).
windows: configure
	@bash scripts/setup.sh windows
	JOBS=$(JOBS) bash win32/build.sh 32 $(BUILD)
	JOBS=$(JOBS) bash win32/build.sh 64 $(BUILD)

# The Windows leg's tests under Wine: registration, COM, rendering, the
# frame checksums against the Linux build, the installer.
windows-test: windows build
	JOBS=$(JOBS) bash win32/test.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-win32 build-win64 build-win-src
