# Front door: `make demo` and `make test` set everything up from a fresh clone.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=
CMAKE_BUILD_TYPE ?= RelWithDebInfo
PREFIX ?= /usr/local

.PHONY: all setup configure build test demo install clean format format-check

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
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)

format:
	@bash scripts/format.sh

format-check:
	@bash scripts/format.sh --check
