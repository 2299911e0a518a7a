# Set-up, build and test on Debian or Ubuntu. `make run` and `make test` are all a new machine needs.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Warnings in our own code fail the builds of `make test`; `make run` only shows them.
WERROR ?= OFF
test test-main test-drivers: WERROR = ON
# `make test` also builds the benchmarks, so a change that breaks one fails there, not in a later
# `make bench`; it does not run them. Other builds keep what the folder was configured with.
BENCHMARKS ?=
test test-main test-drivers: BENCHMARKS = ON

# Debian packages: what building and running the window needs, then what the tests add (with
# DejaVu, the desktop's own font that the display tests measure by, which a system set up without
# a desktop lacks).
BUILD_PACKAGES := cmake make g++ \
	qt6-base-dev qt6-translations-l10n fonts-liberation libgtest-dev libgmock-dev
TEST_PACKAGES := xvfb xauth libbenchmark-dev at-spi2-core dbus-daemon dbus-bin \
	icoutils desktop-file-utils appstream lintian dpkg-dev devscripts \
	clang libclang-rt-dev g++-mingw-w64-x86-64 \
	ninja-build nsis xdotool x11-apps imagemagick libx11-dev fonts-dejavu-core \
	qemu-system-x86 busybox-static python3
# Wine runs the x86-64 Windows program on an x86-64 machine only; there the arm64 build is also
# proven, with Debian's cross compiler and qemu-user. Elsewhere those stages say they are skipped.
HOST_ARCH := $(shell dpkg --print-architecture 2>/dev/null)
ifeq ($(HOST_ARCH),amd64)
AMD64_HOST := yes
TEST_PACKAGES += wine64 g++-aarch64-linux-gnu qemu-user-static
endif
SCREENSHOT_PACKAGES := xvfb xauth xdotool imagemagick

ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
WINDOWS_DIR ?= build-windows
# Debian keeps Wine's own programs in /usr/lib/wine, outside PATH.
WINE = $(shell PATH="$$PATH:/usr/lib/wine"; command -v wine64 2>/dev/null)
# Static Qt for Windows, built once per machine into the user's cache (make qt-windows).
QT_WINDOWS = $(shell tools/qt_windows.sh --prefix)
QT_WINDOWS_TOOLCHAIN = $(QT_WINDOWS)/lib/cmake/Qt6/qt.toolchain.cmake
ARM64_DIR ?= build-arm64
BENCH_DIR ?= build-bench
# The benchmark build's COM1 is a per-user runtime path that start_bench links to a fresh pty.
BENCH_PORT := $(or $(XDG_RUNTIME_DIR),/tmp)/vintrala-bench-$(shell id -u)
BENCH_PORTS := $(BENCH_PORT);/dev/ttyS1;/dev/ttyUSB0;/dev/ttyUSB1;/dev/ttyACM0;/dev/ttyACM1
SOAK_SECONDS ?= 600
# The demo build's COM1 is a per-user runtime path, fixed when the demo is built.
DEMO_DIR ?= build-demo
DEMO_PORT := $(or $(XDG_RUNTIME_DIR),/tmp)/vintrala-demo-$(shell id -u)
DEMO_PORTS := $(DEMO_PORT);/dev/ttyS1;/dev/ttyUSB0;/dev/ttyUSB1;/dev/ttyACM0;/dev/ttyACM1

# A finding of either sanitizer fails the test that made it.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

# Installs the packages in $(1) that are missing, waiting for apt's locks; nothing when none is.
define install_missing
	@tools/install_packages.sh $(1)
endef

.PHONY: deps deps-build configure build run test test-main test-asan test-tsan test-fuzz test-windows \
	test-drivers test-arm64 \
	qt-windows windows windows-package \
	fuzz soak bench demo demo-build package screenshot clean

deps-build:
	$(call install_missing,$(BUILD_PACKAGES))

deps:
	$(call install_missing,$(BUILD_PACKAGES) $(TEST_PACKAGES))

# Each build folder is a preset of CMakePresets.json; BUILD_DIR and CMAKE_FLAGS still apply.
configure: deps-build
	cmake --preset default -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DVINTRALA_WERROR=$(WERROR) $(if $(BENCHMARKS),-DVINTRALA_BUILD_BENCHMARKS=$(BENCHMARKS)) \
	  $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Running needs the program alone; the test suite is built by `make build` and `make test`.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vintrala
	$(BUILD_DIR)/app/vintrala

# Everything: the suite, the suite again under AddressSanitizer and UBSan, its Qt-free part under
# ThreadSanitizer, 10 s of each fuzzer, the Windows build's tests under Wine, the window on the
# kernel's own serial drivers, and the arm64 build's tests under qemu-user.
test: test-main test-asan test-tsan test-fuzz test-windows test-drivers test-arm64

test-main: deps build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The package test checks the package of the normal build, so it runs only there.
test-asan: deps
	cmake --preset asan -B $(ASAN_DIR) $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600 -E '^package_deb$$'

# A race ThreadSanitizer finds ends its test with exit status 66.
test-tsan: deps
	cmake --preset tsan -B $(TSAN_DIR) $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-fuzz: deps
	cmake --preset fuzz -B $(FUZZ_DIR) -DVINTRALA_FUZZ_SECONDS=10
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	cd $(FUZZ_DIR) && ctest --output-on-failure -j $(JOBS)

# Qt 6 for Windows from Debian's qt6-base source, static; about 1 CPU-hour the first time.
qt-windows: deps
	JOBS=$(JOBS) tools/qt_windows.sh > /dev/null

# vintrala.exe and the tests, cross-compiled with mingw-w64 against that Qt. A folder configured
# for another Qt starts afresh.
windows: qt-windows
	@grep -qsF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$(QT_WINDOWS_TOOLCHAIN)" $(WINDOWS_DIR)/CMakeCache.txt || \
	  rm -rf $(WINDOWS_DIR)
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=$(QT_WINDOWS_TOOLCHAIN) \
	  -DQT_CHAINLOAD_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR=$(WINE) -DVINTRALA_WERROR=$(WERROR)
	cmake --build $(WINDOWS_DIR) -j $(JOBS)

# vintrala-<version>-win64.zip and vintrala-<version>-setup.exe in $(WINDOWS_DIR).
windows-package: windows
	cmake --build $(WINDOWS_DIR) --target windows_package

# Under Wine, with COM3 wired to a pty whose other side a pretend device plays: the serial
# component's, the handlers' and the decoder's tests, the real window driven as a user would, and
# the installer. The Linux build provides the pretend devices.
ifdef AMD64_HOST
test-windows: deps build windows-package
	tests/wine/run_windows_tests.sh $(BUILD_DIR) $(WINDOWS_DIR)
else
test-windows:
	@echo "SKIP test-windows: Wine cannot run the x86-64 Windows program on this $(HOST_ARCH) machine"
endif

# Everything `make test` builds, cross-compiled for arm64 against Debian's arm64 packages
# (unpacked into the user's cache); the Qt-free tests run under qemu-user, and so does the window.
ifdef AMD64_HOST
test-arm64: deps
	JOBS=$(JOBS) tests/arm64/run_arm64_tests.sh $(ARM64_DIR)
else
test-arm64:
	@echo "SKIP test-arm64: the cross build for arm64 runs on amd64 machines only"
endif

# The window inside a machine of its own on the kernel's own serial drivers: Debian's kernel
# (downloaded once into the user's cache, never installed) under QEMU, its UART, FT232 adapter
# and ACM board played from here. Prints SKIP where QEMU cannot run an amd64 machine.
test-drivers: deps build
	python3 tests/drivers/run_driver_tests.py $(BUILD_DIR)

# Each fuzzer for FUZZ_SECONDS (default 60).
fuzz: deps
	cmake --preset fuzz -B $(FUZZ_DIR) -DVINTRALA_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	cd $(FUZZ_DIR) && ctest --output-on-failure --timeout $$(( $(FUZZ_SECONDS) * 2 + 60 ))

bench: deps
	cmake --preset bench -B $(BENCH_DIR) "-DVINTRALA_PORT_DEVICES=$(BENCH_PORTS)" $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS) --target poll_bench latency_probe paste_bench stream_bench \
	  line_holders_bench close_bench vintrala plain_floor start_bench
	$(BENCH_DIR)/bench/poll_bench
	$(BENCH_DIR)/bench/latency_probe
	$(BENCH_DIR)/bench/latency_probe --save
	$(BENCH_DIR)/bench/paste_bench
	$(BENCH_DIR)/bench/stream_bench
	$(BENCH_DIR)/bench/stream_bench saving --save
	python3 bench/gtkterm_side_by_side.py $(BENCH_DIR)/app/vintrala "$(BENCH_PORT)"
	$(BENCH_DIR)/bench/line_holders_bench
	$(BENCH_DIR)/bench/close_bench
	$(BENCH_DIR)/bench/start_bench $(BENCH_DIR)/app/vintrala $(BENCH_DIR)/bench/plain_floor \
	  "$(BENCH_PORT)"
	@echo "start-up beside the floor with its note in Arial 8.25 pt, as the window's note is:"
	$(BENCH_DIR)/bench/start_bench $(BENCH_DIR)/app/vintrala $(BENCH_DIR)/bench/plain_floor \
	  "$(BENCH_PORT)" 21 start --note-in-arial

# The connect/send/receive/unplug cycle for SOAK_SECONDS (default 10 minutes).
soak: deps
	cmake --preset bench -B $(BENCH_DIR) $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS) --target soak
	$(BENCH_DIR)/bench/soak $(SOAK_SECONDS)

# A pretend device on a pty answers on COM1; closing the window stops it.
demo: demo-build
	@$(DEMO_DIR)/demo/device_simulator "$(DEMO_PORT)" & sim=$$!; \
	  echo "Elija COM1 y pulse CONECTAR."; \
	  $(DEMO_DIR)/app/vintrala; status=$$?; \
	  kill $$sim 2>/dev/null; wait $$sim 2>/dev/null; exit $$status

demo-build: deps-build
	cmake -S . -B $(DEMO_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DBUILD_TESTING=OFF \
	  "-DVINTRALA_PORT_DEVICES=$(DEMO_PORTS)" $(CMAKE_FLAGS)
	cmake --build $(DEMO_DIR) -j $(JOBS) --target vintrala device_simulator

package: build
	cd $(BUILD_DIR) && cpack -G DEB

# docs/screenshot.png from the real demo under Xvfb, driven with xdotool.
screenshot: demo-build
	$(call install_missing,$(SCREENSHOT_PACKAGES))
	DEMO_DIR=$(DEMO_DIR) DEMO_PORT=$(DEMO_PORT) docs/make_screenshot.sh

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR) $(WINDOWS_DIR) $(DEMO_DIR) $(BENCH_DIR) $(ARM64_DIR)
