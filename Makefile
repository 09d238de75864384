# Front door for building and testing apcore. Every target installs what it needs first
# (scripts/setup only installs packages that are missing).
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build lib test test-asan test-tsan test-valgrind test-armhf fuzz demo bench install clean \
        deb test-deb abi-check soak

all: build

setup:
	@scripts/setup

$(BUILD)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD) -DAPCORE_WERROR=ON $(CMAKE_FLAGS)

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The library and ap-play only (what a host needs), without the tests, benchmarks and the soak.
# The build folder also describes the library for hosts built against it: $(BUILD)/apcore-
# uninstalled.pc (PKG_CONFIG_PATH=$(BUILD)) and the CMake package (apcore_DIR=$(BUILD)).
lib: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target apcore ap-play

# A test that fails is run once more (TEST_RETRIES, default 1; 0 turns that off), as in the
# armhf and sanitizer runs: the suite plays real media through real servers in real time, and a
# machine shared with other jobs can hold a start past a test's 1-2 s gate. Every failed attempt
# is still printed in full above the summary.
TEST_RETRIES ?= 1

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:$$(( $(TEST_RETRIES) + 1 ))

# The whole suite under ASan+UBSan, and under TSan.
test-asan:
	scripts/test-sanitizer asan

test-tsan:
	scripts/test-sanitizer tsan

# The init/play/seek/pause/stop cycle test under valgrind memcheck.
test-valgrind: build
	scripts/test-valgrind $(BUILD)

# Both libFuzzer targets, each for a bounded time (FUZZ_SECONDS, default 60).
fuzz:
	scripts/fuzz

test-armhf:
	scripts/test-armhf

# The Debian packages, amd64 and armhf, into build-deb/debs, checked with lintian; then their
# tests (from scratch roots, nothing installed; run make deb first).
deb:
	scripts/deb

test-deb:
	tests/packaging/deb-test

# The ABI of $(BUILD)'s libapcore.so.1 against the committed baseline in abi/ (libabigail).
abi-check: build
	@scripts/setup --deb
	scripts/abi-check $(BUILD)

# The demo plays a sample with ap-play: the library and ap-play are all it builds.
demo: lib
	scripts/demo $(BUILD)

bench: build
	scripts/bench $(BUILD)

# The soak: zapping through files and streams for SOAK_MINUTES (default 10), the library
# in-process, the library in its player process and a bare playbin side by side;
# build/soak/report.json and report.png (see scripts/soak).
SOAK_MINUTES ?= 10
soak: build
	SOAK_MINUTES=$(SOAK_MINUTES) scripts/soak $(BUILD)

# Then says how a host finds the library at run time (or runs ldconfig for a system prefix).
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX),)
	@scripts/install-note "$$(prefix='$(PREFIX)'; \
	  libdir=$$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' $(BUILD)/CMakeCache.txt); \
	  [ -n "$$prefix" ] || prefix=$$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' $(BUILD)/CMakeCache.txt); \
	  case "$$libdir" in /*) echo "$$libdir" ;; *) echo "$$prefix/$$libdir" ;; esac)"

clean:
	rm -rf build build-asan build-tsan build-armhf build-fuzz build-deb
