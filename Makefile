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

.PHONY: all deps configure build test sanitize fuzz cross format clean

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

format:
	clang-format -i $$(git ls-files '*.h' '*.cpp')

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) build-cross
