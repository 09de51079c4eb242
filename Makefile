# Set-up commands: `make run` and `make test` work on a fresh Debian 12 machine as root.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CTEST_ARGS ?= --output-on-failure --no-tests=error -j$(JOBS) -LE soak

.PHONY: deps configure build build-asan run test test-build test-asan clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUAVORA_WERROR=ON
	cmake --build $(BUILD) -j$(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DQUAVORA_SANITIZE=ON -DQUAVORA_WERROR=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)

# The main job: the engine on its embedded defaults (effects only, 127.0.0.1, a free port).
run: build
	scripts/run-engine $(BUILD)/bin/quavora-engine

# The whole suite, once on the normal build and once under AddressSanitizer + UBSan.
test: test-build test-asan

test-build: build
	cd $(BUILD) && ctest $(CTEST_ARGS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest $(CTEST_ARGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
