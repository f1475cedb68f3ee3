# Front door of the build: every target installs missing dependencies first.
BUILD_DIR     ?= build
SANITIZE_DIR  ?= build-sanitize
FUZZ_DIR      ?= build-fuzz
FUZZ_SECONDS  ?= 60
SANITIZERS    ?= address,undefined
JOBS          ?= $(shell nproc)
CMAKE_FLAGS   ?=
# make cross ARCH=mipsel: Debian architecture name (mipsel, arm64, s390x, ...)
ARCH          ?= mipsel
CROSS_DIR     ?= build-cross/$(ARCH)

.PHONY: all deps configure build test sanitize fuzz cross format clean demo

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer, leaks included.
sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DQLROUTER_SANITIZE=$(SANITIZERS) $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(SANITIZE_DIR) -j $(JOBS) --output-on-failure -E installed_package

	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) build-cross

# The example plug-in under the simulator: the SDK and qlrouter-sim built (optimised, without debug
# information, in a directory of their own) and installed into a prefix, the example built against
# it as an app is, then run with its scenario (exit 0 when every step passed).
DEMO_BUILD    ?= $(BUILD_DIR)/demo
DEMO_PREFIX   ?= $(BUILD_DIR)/demo-prefix
DEMO_APP      ?= $(BUILD_DIR)/demo-app
demo: deps
	cmake -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target qlrouter qlrouter-sim
	cmake --install $(DEMO_BUILD) --prefix $(DEMO_PREFIX) >/dev/null
	cmake -S examples/disk-watcher -B $(DEMO_APP) -DCMAKE_PREFIX_PATH=$(abspath $(DEMO_PREFIX)) >/dev/null
	cmake --build $(DEMO_APP) -j $(JOBS)
	cd $(DEMO_APP) && $(abspath $(DEMO_PREFIX))/bin/qlrouter-sim run \
		--manifest $(CURDIR)/examples/disk-watcher/disk-watcher.manifest \
		--scenario $(CURDIR)/examples/disk-watcher/demo.scenario \
		--journal journal.jsonl -- ./disk-watcher

format:
	clang-format -i $$(git ls-files '*.h' '*.cpp')

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) build-cross
