# Thin wrapper over CMake: each target configures its own build directory
# (Ninja when installed), builds, and runs. `make help` lists the targets.
#
# Variables (make VAR=value or environment):
#   BUILD_DIR      main build directory (default: build); the other
#                  directories are named after it: $(BUILD_DIR)-sanitize,
#                  -memcheck, -bench, -fuzz
#   WERROR=1       treat warnings as errors (test, sanitize, memcheck)
#   PREFIX         install prefix of `make install` (default: /usr/local)
#   FUZZ_SECONDS   time budget of `make fuzz` (default: 60)
#   JOBS           parallel build and test jobs (default: number of CPUs)
#   CXX            compiler of the main build (default: g++)

BUILD_DIR    ?= build
SANITIZE_DIR ?= $(BUILD_DIR)-sanitize
MEMCHECK_DIR ?= $(BUILD_DIR)-memcheck
BENCH_DIR    ?= $(BUILD_DIR)-bench
FUZZ_DIR     ?= $(BUILD_DIR)-fuzz
PREFIX       ?= /usr/local
FUZZ_SECONDS ?= 60
WERROR       ?= 0
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)

CMAKE ?= cmake
CTEST ?= ctest

GENERATOR    := $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)
CLANGXX      := $(shell command -v clang++ 2>/dev/null)
TEST_CXX     ?= $(CXX)
SANITIZE_CXX ?= $(if $(CLANGXX),clang++,$(CXX))
FUZZ_CXX     ?= clang++

WERROR_FLAG := -DMOVRA_WORLD_WARNINGS_AS_ERRORS=$(if $(filter 1 ON on YES yes TRUE true,$(WERROR)),ON,OFF)

# A sanitizer report stops the test with a failure.
SANITIZE_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
                UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# $(call configure,dir,compiler,args): the generator and compiler are chosen
# when the directory is first configured; options are applied every time.
define configure
@if [ -f "$(1)/CMakeCache.txt" ] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$(CURDIR)" "$(1)/CMakeCache.txt"; then \
  echo "error: $(1) was configured for another source tree; remove it or set BUILD_DIR" >&2; exit 1; fi
$(CMAKE) -S . -B $(1) $(if $(wildcard $(1)/CMakeCache.txt),,-G "$(GENERATOR)" -DCMAKE_CXX_COMPILER=$(2)) $(3)
endef

build = $(CMAKE) --build $(1) --parallel $(JOBS) $(if $(2),--target $(2))

# Runs a helper script directly when it is executable, through sh otherwise.
script = $(if $(shell test -x $(1) && echo yes),$(1),sh $(1))

.PHONY: all build demo demo-build test test-build sanitize sanitize-build memcheck bench bench-build fuzz \
        install clean help

all: build

build:
	$(call configure,$(BUILD_DIR),$(TEST_CXX),$(WERROR_FLAG))
	$(call build,$(BUILD_DIR))

# The demo's build is quiet: its output goes to a log that is shown only when
# the build fails. Then the demo runs with nothing else on the terminal, in
# the build directory, where it leaves its world file and its picture.
DEMO_LOG = $(BUILD_DIR)/demo-build.log

demo:
	@test -f examples/CMakeLists.txt || { echo "error: no examples/ directory: the demo is not there yet" >&2; exit 1; }
	@mkdir -p $(BUILD_DIR)
	@$(MAKE) --no-print-directory demo-build >$(DEMO_LOG) 2>&1 || { \
	  cat $(DEMO_LOG) >&2; echo "error: the demo did not build (this output is kept in $(DEMO_LOG))" >&2; exit 1; }
	@cd $(BUILD_DIR) && ./examples/MovraWorldDemo

demo-build:
	$(call configure,$(BUILD_DIR),$(TEST_CXX),$(WERROR_FLAG) -DMOVRA_WORLD_BUILD_EXAMPLES=ON)
	$(call build,$(BUILD_DIR),MovraWorldDemo)

# The test targets build quietly: the configure and build output goes to a
# log in the build directory that is shown only when the build fails. ctest's
# output is then shown without a line per test that passed: what is left is
# each failure with its output, and the summary.
TEST_LOG = $(BUILD_DIR)/test-build.log
SANITIZE_LOG = $(SANITIZE_DIR)/test-build.log

# $(call quietly,log,target,what): runs `make target` into `log`.
define quietly
@mkdir -p $(dir $(1))
@echo "Building $(3) (output in $(1))"
@$(MAKE) --no-print-directory $(2) >$(1) 2>&1 || { \
  cat $(1) >&2; echo "error: $(3) did not build (this output is kept in $(1))" >&2; exit 1; }
endef

# $(call tests,dir,env,ctest args): runs ctest in dir, dropping the lines of
# tests that started or passed; the exit status is ctest's.
define tests
@cd $(1) && { $(2) $(CTEST) --output-on-failure -j $(JOBS) $(3) 2>&1; echo "ctest-status $$?"; } | \
  awk '/^ctest-status [0-9]+$$/ { status = $$2; next } \
       /^ +Start +[0-9]+: / { next } \
       /^ *[0-9]+\/[0-9]+ +(Test|MemCheck) +#[0-9]+: .* +Passed +[0-9.]+ sec$$/ { next } \
       { print; fflush() } END { exit status }'
endef

test:
	$(call quietly,$(TEST_LOG),test-build,the tests in $(BUILD_DIR)/)
	$(call tests,$(BUILD_DIR),,)

test-build:
	$(call configure,$(BUILD_DIR),$(TEST_CXX),$(WERROR_FLAG) -DMOVRA_WORLD_BUILD_TESTS=ON \
	  -DMOVRA_WORLD_BUILD_BENCHMARKS=OFF)
	$(call build,$(BUILD_DIR))

sanitize:
	$(call quietly,$(SANITIZE_LOG),sanitize-build,the sanitized tests in $(SANITIZE_DIR)/)
	$(call tests,$(SANITIZE_DIR),$(SANITIZE_ENV),)

sanitize-build:
	$(call configure,$(SANITIZE_DIR),$(SANITIZE_CXX),$(WERROR_FLAG) -DCMAKE_BUILD_TYPE=Debug \
	  -DMOVRA_WORLD_SANITIZE=ON -DMOVRA_WORLD_BUILD_TESTS=ON -DMOVRA_WORLD_BUILD_BENCHMARKS=OFF)
	$(call build,$(SANITIZE_DIR))

memcheck:
	@command -v valgrind >/dev/null || { echo "error: valgrind is not installed" >&2; exit 1; }
	$(call configure,$(MEMCHECK_DIR),$(TEST_CXX),$(WERROR_FLAG) -DCMAKE_BUILD_TYPE=Debug \
	  -DMOVRA_WORLD_MEMCHECK=ON -DMOVRA_WORLD_BUILD_TESTS=ON -DMOVRA_WORLD_BUILD_BENCHMARKS=OFF)
	$(call build,$(MEMCHECK_DIR))
	cd $(MEMCHECK_DIR) && $(CTEST) -T memcheck --output-on-failure -j $(JOBS) -LE 'packaging|compile'

bench: bench-build
	$(call script,bench/run.sh) $(BENCH_DIR)
	@# The Python module's benchmark, where the module is built.
	@if [ -f $(BENCH_DIR)/python/bench/run.sh ]; then \
	  $(call build,$(BENCH_DIR),MovraWorldPythonBench) && sh $(BENCH_DIR)/python/bench/run.sh; fi

# The benchmarks built, not run (CI builds them so that they keep building).
bench-build:
	@test -f bench/CMakeLists.txt || { echo "error: no bench/ directory" >&2; exit 1; }
	$(call configure,$(BENCH_DIR),$(TEST_CXX),-DCMAKE_BUILD_TYPE=Release $(WERROR_FLAG) \
	  -DMOVRA_WORLD_BUILD_BENCHMARKS=ON -DMOVRA_WORLD_BUILD_TESTS=OFF -DMOVRA_WORLD_BUILD_EXAMPLES=OFF)
	@$(call build,$(BENCH_DIR),MovraWorldBench) || { \
	  echo "error: could not build MovraWorldBench (is Google Benchmark installed? apt-get install libbenchmark-dev)" >&2; exit 1; }

fuzz:
	@test -f fuzz/CMakeLists.txt || { echo "error: no fuzz/ directory" >&2; exit 1; }
	@command -v $(FUZZ_CXX) >/dev/null || { echo "error: fuzzing needs $(FUZZ_CXX)" >&2; exit 1; }
	$(call configure,$(FUZZ_DIR),$(FUZZ_CXX),-DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DMOVRA_WORLD_BUILD_FUZZERS=ON -DMOVRA_WORLD_BUILD_TESTS=OFF \
	  -DMOVRA_WORLD_BUILD_BENCHMARKS=OFF -DMOVRA_WORLD_BUILD_EXAMPLES=OFF)
	$(call build,$(FUZZ_DIR))
	$(call script,fuzz/run.sh) $(FUZZ_DIR) $(FUZZ_SECONDS)

install:
	$(call configure,$(BUILD_DIR),$(TEST_CXX),$(WERROR_FLAG) -DCMAKE_INSTALL_PREFIX=$(PREFIX))
	$(call build,$(BUILD_DIR))
	$(CMAKE) --install $(BUILD_DIR) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(MEMCHECK_DIR) $(BENCH_DIR) $(FUZZ_DIR)

help:
	@echo "make demo       build and run the demo program"
	@echo "make test       build and run the test suite (WERROR=1: warnings are errors);"
	@echo "                shows the failures and the summary, the build output only if it fails"
	@echo "make sanitize   the test suite under AddressSanitizer and UBSan (output as make test)"
	@echo "make memcheck   the test suite under valgrind memcheck"
	@echo "make bench      build and run the benchmarks (Release), against the containers' floor,"
	@echo "                Qt 6 (when installed) and with jemalloc and mimalloc (when installed)"
	@echo "make bench-build  build the benchmarks without running them"
	@echo "make fuzz       build and run the fuzzers for FUZZ_SECONDS (default 60)"
	@echo "make install    install into PREFIX (default /usr/local)"
	@echo "make clean      remove the build directories"
