# make run   installs what is missing, builds the program (no test suites), starts it
# make test  installs what is missing, builds, runs every test suite (the native suites under
#            AddressSanitizer and UBSan, the fuzz targets briefly)
# make fuzz  builds the fuzz targets and runs each for FUZZ_SECONDS (60)
# make build / make bench / make deps
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
WERROR := $(if $(CI),ON,OFF)

# Compiles go through ccache where it is installed. Paths are hashed relative to the checkout, so
# that a second clone (CI clones afresh) finds the objects of the first.
# (Read when configuring, after deps has installed it.)
LAUNCHER = $$(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 20G

# What the interface build reads (its sources and tests, which it type-checks, the translation
# bundles, the stand-in server the tests import, the installed packages): it is built again only
# when one of these is newer than its output, so that an unchanged interface leaves the embedded
# asset table, and every executable linking it, as they are.
WEB_INPUTS := $(shell find web locales tests/fixtures/api-server \
  \( -path web/node_modules -o -path web/dist -o -name '*.tsbuildinfo' \) -prune -o -type f -print 2>/dev/null) \
  $(wildcard web/node_modules/.install-stamp)

.PHONY: all deps web configure build build-e2e test test-fixtures test-native test-native-sanitized sanitized-build \
  test-web test-e2e test-fuzz fuzz fuzz-build run bench clean

all: build

deps:
	bash scripts/install-deps.sh

web: deps web/dist/index.html

web/dist/index.html: $(WEB_INPUTS) | deps
	@if [ -f web/package.json ]; then cd web && npm run --silent build; fi

configure: deps
	bash scripts/configure.sh $(BUILD_DIR) -DKORVANE_WERROR=$(WERROR) $(LAUNCHER)

build: web configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# What the end-to-end suites start (the program, the test build, the ONNX Runtime library).
build-e2e: web configure
	cmake --build $(BUILD_DIR) --target e2e_programs -j $(JOBS)

# Every native case runs in the sanitized build, so the ordinary build makes only what the
# end-to-end suites start; make test-native runs the same cases in the ordinary build.
test: build-e2e test-fixtures test-native-sanitized test-fuzz test-web test-e2e

test-fixtures:
	node --test tests/fixtures/api-server/

test-native: build
	scripts/with-session.sh ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j $(JOBS)

# The native suites under AddressSanitizer (leaks included) and UBSan, in a build folder of
# their own that holds the test executables only (Debug at -O1: the sanitizers' checks cost
# less there than full optimisation saves). Their options and the leak suppressions are in
# tests/sanitizers/.
SANITIZE_DIR ?= build-asan

sanitized-build: web
	bash scripts/configure.sh $(SANITIZE_DIR) -DKORVANE_SANITIZE=ON -DKORVANE_WERROR=$(WERROR) -DCMAKE_BUILD_TYPE=Debug \
	  "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" $(LAUNCHER)
	cmake --build $(SANITIZE_DIR) --target native_tests -j $(JOBS)

test-native-sanitized: sanitized-build
	scripts/with-session.sh ctest --test-dir $(SANITIZE_DIR) --output-on-failure --no-tests=error -j $(JOBS)

test-web:
	node scripts/check-font-coverage.mjs
	@if [ -f web/package.json ]; then cd web && npx vitest run && npm run --silent check:deps && npm run --silent lint; fi

# Every end-to-end file runs in a session of its own; E2E_JOBS sets how many at once.
test-e2e:
	@if [ -f tests/e2e/run.sh ]; then bash tests/e2e/run.sh $(BUILD_DIR); fi

# Fuzz targets (tests/fuzz), built with clang and sanitizers in a folder of their own. make fuzz
# runs each for FUZZ_SECONDS, keeping what it finds under $(FUZZ_DIR); make test replays each
# target's seeds and fuzzes it for FUZZ_REPLAY_RUNS inputs from a fixed seed (the same inputs
# every run, so that make test does not depend on the machine's speed).
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_REPLAY_RUNS ?= 1000

fuzz-build: deps
	bash scripts/configure.sh $(FUZZ_DIR) -DKORVANE_FUZZ=ON -DKORVANE_WERROR=$(WERROR) $(LAUNCHER) -DCMAKE_C_COMPILER=clang-14 \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1"
	cmake --build $(FUZZ_DIR) --target fuzz_targets -j $(JOBS)

fuzz: fuzz-build
	bash tests/fuzz/run.sh fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	bash tests/fuzz/run.sh replay $(FUZZ_DIR) $(FUZZ_REPLAY_RUNS)

run: web configure
	cmake --build $(BUILD_DIR) --target program -j $(JOBS)
	./$(BUILD_DIR)/korvane

# Builds the benches and the program they start, not the test suites; runs every bench and
# ends with the table of their rows (bench/run.sh).
bench: web configure
	cmake --build $(BUILD_DIR) --target benches program -j $(JOBS)
	@bash bench/run.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) $(SANITIZE_DIR)
