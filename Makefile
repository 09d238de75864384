# Front door for building and testing apcore. Every target installs what it needs first
# (scripts/setup only installs packages that are missing).
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build test test-asan test-tsan test-valgrind test-armhf fuzz demo bench install clean

all: build

setup:
	@scripts/setup

$(BUILD)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD) -DAPCORE_WERROR=ON $(CMAKE_FLAGS)

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite under ASan+UBSan, and under TSan.
test-asan:
	scripts/test-sanitizer asan

test-tsan:
	scripts/test-sanitizer tsan

# The init/play/seek/pause/stop cycle test under valgrind memcheck.
test-valgrind: build
	scripts/test-valgrind $(BUILD)

# The libFuzzer target for a bounded time (FUZZ_SECONDS, default 60).
fuzz:
	scripts/fuzz

test-armhf:
	scripts/test-armhf

demo: build
	scripts/demo $(BUILD)

bench: build
	scripts/bench $(BUILD)

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX),)

clean:
	rm -rf build build-asan build-tsan build-armhf build-fuzz
