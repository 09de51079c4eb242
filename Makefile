# Set-up commands: `make run` and `make test` work on a fresh Debian 12 machine as root.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 20
FUZZ_CC ?= clang-19
FUZZ_CXX ?= clang++-19
JOBS ?= $(shell nproc)
# The normal tree's tests run two per core: most of them wait on processes, sockets, displays and
# simulated devices more than they compute. A REALTIME test still runs alone on two cores (it
# takes four slots, top CMakeLists.txt). The sanitizer trees run one test per core.
TEST_JOBS ?= $(shell echo $$(( 2 * $(JOBS) )))
CTEST_ARGS ?= --output-on-failure --no-tests=error
# Which tests a test phase runs, by label (ctest's -L and -LE), and the suffix of its phase name:
# every test but the soak ones by default. scripts/ci-test runs the gui and realtime tests apart.
TEST_LABELS ?= -LE soak
TEST_PART ?=
# Line tables only: enough for backtraces and sanitizer reports, and far cheaper to compile and link
# than full debug information. `make build DEBUG_INFO=-g` for a debugging session.
DEBUG_INFO ?= -g1
# Sources compile in batches (CMake unity builds): a clean build parses GoogleTest, Beast and the
# project's headers once per batch instead of once per source. `make build UNITY=OFF` compiles each
# source alone (quicker rebuilds while editing one file).
UNITY ?= ON
PHASE := scripts/ci-phase

.PHONY: deps ui-dist configure bench build build-asan build-tsan build-fuzz run test test-build test-asan test-tsan fuzz
.PHONY: test-ui clean

deps:
	@$(PHASE) deps scripts/install-deps

# Every benchmark of bench/ (bench/README.md), into $(BUILD)/bin.
bench: build
	cmake --build $(BUILD) -j$(JOBS) --target benchmarks

# The page set quavora-live embeds (ui/dist), built again when its sources changed; without
# Node.js the C++ build embeds a small fixture page set instead.
ui-dist: deps
	@$(PHASE) ui-dist ui/scripts/build-dist.sh

build: deps ui-dist
	@$(PHASE) configure cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUAVORA_WERROR=ON \
	  -DQUAVORA_UNITY=$(UNITY) -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG"
	@$(PHASE) build cmake --build $(BUILD) -j$(JOBS)

# The sanitizer trees build only their tests and the programs those start (target test_programs):
# the tests labelled asan here, those labelled tsan under ThreadSanitizer (README.md, "Tests and CI
# phases"). The AddressSanitizer + UBSan tree optimises with -Og: GCC's UBSan checks at -O1 double
# the compile time of the libraries, and -Og keeps every check at half the cost.
build-asan: deps
	@$(PHASE) configure-asan cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="$(DEBUG_INFO) -Og" -DCMAKE_C_FLAGS_DEBUG="$(DEBUG_INFO) -Og" \
	  -DQUAVORA_SANITIZE=ON -DQUAVORA_WERROR=ON -DQUAVORA_UNITY=$(UNITY) "-DQUAVORA_GTEST_EXCLUDE=$(ASAN_GTEST_EXCLUDE)"
	@$(PHASE) build-asan cmake --build $(ASAN_BUILD) -j$(JOBS) --target test_programs

# Left out under ThreadSanitizer: a test whose timing breaks under its slowdown (the real-time voice
# pipeline runs its models several times slower, so the adaptive controller steps and the recordings
# lose audio), the sound routes' mixing test (its engine process under-runs on two cores there, which
# moves the levels it measures), two that push the largest bodies through one request thread (minutes
# there, no concurrency the other tests lack), and one that bounds the engine's CPU time during a flood.
TSAN_EXCLUDE ?= VoicePipeline\.EveryQualityModePlaysTheConvertedMicrophone|SoundRoutes\.LoadListPlayStopAndVolume|ReferenceRoutes\.LargestBodyIsConditioned|TokenEngine\.BodyLimits|EngineConnections\.FloodsAtTheOpenFileLimit
build-tsan: deps
	@$(PHASE) configure-tsan cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUAVORA_TSAN=ON \
	  -DQUAVORA_WERROR=ON -DQUAVORA_UNITY=$(UNITY) -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG" \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG"
	@$(PHASE) build-tsan cmake --build $(TSAN_BUILD) -j$(JOBS) --target test_programs

# The parsers' libFuzzer targets: clang, sanitizers, nothing else of the tree.
build-fuzz: deps
	@$(PHASE) configure-fuzz cmake -S . -B $(FUZZ_BUILD) -G Ninja -DQUAVORA_FUZZ=ON -DCMAKE_C_COMPILER=$(FUZZ_CC) \
	  -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$(DEBUG_INFO) -O1" -DQUAVORA_WERROR=ON -DQUAVORA_UNITY=$(UNITY)
	@$(PHASE) build-fuzz cmake --build $(FUZZ_BUILD) -j$(JOBS)

# With a display (DISPLAY or WAYLAND_DISPLAY): the desktop application for the test deployment on
# this machine's audio server, with the product-service stand-ins and the fixture voices
# (scripts/run-live; both remember the last run in $(BUILD)/live, FRESH=1 starts anew). Without one, the engine's main job on embedded defaults: the fixture voice
# models, the demo reference and input converted on simulated devices into
# $(BUILD)/demo/converted.wav, then the engine keeps serving.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  cmake --build $(BUILD) -j$(JOBS) --target fixture_model_package && scripts/run-live $(if $(FRESH),--fresh) $(BUILD); \
	else \
	  scripts/run-demo $(BUILD); \
	fi

# The whole suite on the normal build, the web interface's suites, the asan label under
# AddressSanitizer + UBSan, the tsan label under ThreadSanitizer, then the fuzzers; the sanitizer and
# fuzz trees build in the background at idle priority meanwhile (scripts/ci-test). It passes BUILT=1
# to the targets that run a tree it has built.
test:
	@MAKE="$(MAKE)" scripts/ci-test

test-build: $(if $(BUILT),,build)
	@$(PHASE) test$(TEST_PART) ctest --test-dir $(BUILD) $(CTEST_ARGS) $(TEST_LABELS) -j$(TEST_JOBS)

# Left out under AddressSanitizer, for the same reason as under ThreadSanitizer: the voice pipeline's
# models run slower than real time there on a loaded machine, so the adaptive controller steps, and
# two voice pipelines at once in a hand-over under-run; and the sound routes' mixing test, whose
# engine process under-runs on two cores there, which moves the levels it measures (all run in the
# normal build). The test executables run in shards, so the tests are left out by GoogleTest's
# filter, which the tree's configuration puts in each shard's.
ASAN_GTEST_EXCLUDE ?= VoicePipeline.EveryQualityModePlaysTheConvertedMicrophone:SoundRoutes.LoadListPlayStopAndVolume:*.HandOversLeaveNoSilentHole/*
test-asan: $(if $(BUILT),,build-asan)
	@$(PHASE) test-asan$(TEST_PART) env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) $(CTEST_ARGS) $(TEST_LABELS) -j$(JOBS)

# A race ends the process that has it (the engine included), so the test that started it fails.
test-tsan: $(if $(BUILT),,build-tsan)
	@$(PHASE) test-tsan$(TEST_PART) env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN_BUILD) $(CTEST_ARGS) $(TEST_LABELS) -j$(JOBS) -E '$(TSAN_EXCLUDE)'

# Every fuzzer for FUZZ_SECONDS on a copy of its seed corpus; fails on a crash.
fuzz: $(if $(BUILT),,build-fuzz)
	@$(PHASE) fuzz engine/fuzz/run-fuzzers $(FUZZ_BUILD)/bin $(FUZZ_BUILD)/fuzz-runs $(FUZZ_SECONDS)

# The web interface alone: type-check, Vitest, the reproducible build and Playwright (ui/README.md).
test-ui: deps
	@$(PHASE) test-ui ui/scripts/ci.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
