# Set-up, build and test on Debian or Ubuntu. `make run` and `make test` are all a new machine needs.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

# Debian packages the build, the tests and the window need.
PACKAGES := cmake make g++ \
	qt6-base-dev qt6-translations-l10n fonts-liberation \
	libgtest-dev libgmock-dev libbenchmark-dev \
	xvfb xauth \
	icoutils desktop-file-utils appstream lintian dpkg-dev g++-mingw-w64-x86-64

SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

# The demo build's COM1 is a per-user runtime path, fixed when the demo is built.
DEMO_DIR ?= build-demo
BENCH_DIR ?= build-bench
DEMO_PORT := $(or $(XDG_RUNTIME_DIR),/tmp)/vintrala-demo-$(shell id -u)
DEMO_PORTS := $(DEMO_PORT);/dev/ttyS1;/dev/ttyUSB0;/dev/ttyUSB1;/dev/ttyACM0;/dev/ttyACM1

.PHONY: deps configure build run test bench demo package screenshot clean

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/app/vintrala

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DVINTRALA_BUILD_BENCHMARKS=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS) --target poll_bench latency_probe
	$(BENCH_DIR)/bench/poll_bench
	$(BENCH_DIR)/bench/latency_probe

# A pretend device on a pty answers on COM1; closing the window stops it.
demo: deps
	cmake -S . -B $(DEMO_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DBUILD_TESTING=OFF \
	  "-DVINTRALA_PORT_DEVICES=$(DEMO_PORTS)" $(CMAKE_FLAGS)
	cmake --build $(DEMO_DIR) -j $(JOBS) --target vintrala device_simulator
	@$(DEMO_DIR)/demo/device_simulator "$(DEMO_PORT)" & sim=$$!; \
	  echo "Elija COM1 y pulse CONECTAR."; \
	  $(DEMO_DIR)/app/vintrala; status=$$?; \
	  kill $$sim 2>/dev/null; wait $$sim 2>/dev/null; exit $$status

package: build
	cd $(BUILD_DIR) && cpack -G DEB

screenshot: build
	BUILD_DIR=$(BUILD_DIR) docs/make_screenshot.sh

clean:
	rm -rf $(BUILD_DIR) $(DEMO_DIR) $(BENCH_DIR)
