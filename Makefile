# Front door for building and testing apcore. Every target installs what it needs first
# (scripts/setup only installs packages that are missing).
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build lib test test-asan test-tsan test-valgrind test-armhf fuzz demo bench install clean \
        deb test-deb abi-check soak test-debian13 bench-debian13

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

# The whole suite in a Debian 13 root (GStreamer 1.26) beside this machine's release: the tree is
# copied into the root (scripts/debian13-root: made once per package lists, kept under
# /var/cache/apcore-roots) and built and tested there in a build folder of its own; nothing stays
# mounted or running after it.
# Its builds go through ccache (a cache kept in the root, see scripts/debian13-root).
D13_CMAKE_FLAGS = -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
test-debian13:
	scripts/debian13-root tree make test JOBS=$(JOBS) TEST_RETRIES=$(TEST_RETRIES) CMAKE_FLAGS="$(D13_CMAKE_FLAGS)"

# make bench in the Debian 13 root; its results come back to build-d13/bench.
bench-debian13:
	scripts/debian13-root tree --keep build-d13 make bench BUILD=build-d13 JOBS=$(JOBS) CMAKE_FLAGS="$(D13_CMAKE_FLAGS)"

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

# The Debian packages, amd64 and armhf, for Debian 12 (build-deb/debs) and Debian 13
# (build-deb/debian13/debs, built in the Debian 13 roots), each checked with its release's
# lintian; then their tests (run make deb first): Debian 12's from scratch roots, nothing
# installed, and each release's installed with apt into a fresh root of that release and played
# with the packaged ap-play (tests/packaging/apt-test).
deb:
	scripts/deb

test-deb:
	tests/packaging/deb-test
	tests/packaging/apt-test all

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
