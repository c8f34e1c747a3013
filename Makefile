# Front door: `make demo` and `make test` set everything up from a fresh clone.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=
CMAKE_BUILD_TYPE ?= RelWithDebInfo
PREFIX ?= /usr/local

.PHONY: all setup configure build test demo install clean format format-check windows windows-test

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

# Programs into PREFIX/bin, the module with its library, data.dig and plug-ins
# into PREFIX/lib/tovalune, the GStreamer element into PREFIX/lib/gstreamer-1.0,
# man pages, completion, the desktop entry and the icon under PREFIX/share.
install: build
	cmake --install "$(BUILD)" --prefix "$(PREFIX)"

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

format:
	@bash scripts/format.sh

format-check:
	@bash scripts/format.sh --check
