# Front door of the build: every target installs missing dependencies first.
BUILD_DIR     ?= build
SANITIZE_DIR  ?= build-sanitize
TSAN_DIR      ?= build-tsan
FUZZ_DIR      ?= build-fuzz
BENCH_DIR     ?= build-bench
BENCH_ARGS    ?=
FUZZ_SECONDS  ?= 25
SANITIZERS    ?= address,undefined
JOBS          ?= $(shell nproc)
CMAKE_FLAGS   ?=
# make cross ARCH=mipsel: Debian architecture name (mipsel, arm64, s390x, ...); LIBC=musl builds
# against musl (arm64, mipsel) with the toolchain of scripts/install-musl-deps instead of glibc.
ARCH          ?= mipsel
LIBC          ?= glibc
ifeq ($(LIBC),musl)
CROSS_DEPS    := scripts/install-musl-deps
CROSS_DIR     ?= build-cross/$(ARCH)-musl
ifeq ($(ARCH),mipsel)
# mipsel-musl is static (its toolchain file; README, "musl builds"), built -Os as its libraries
# are, which keeps Zig to one build of its libc++ and musl for them all.
CROSS_CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=MinSizeRel
endif
else
CROSS_DEPS    := scripts/install-cross-deps
CROSS_DIR     ?= build-cross/$(ARCH)
endif
CROSS_TRIPLET  = $(shell $(CROSS_DEPS) --triplet $(ARCH))
# The size baseline's name: baselines/size-$(CROSS_NAME).txt.
CROSS_NAME     = $(ARCH)$(if $(filter musl,$(LIBC)),-musl)
DOCS_DIR      ?= $(BUILD_DIR)/docs

.PHONY: all deps configure build test soak sanitize tsan fuzz cross bench bench-footprint \
	bench-console demo format clean check-requests format-check abi-check abi-baseline docs

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The suite without the soak (label soak), which has a target of its own.
test: build
	ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure -LE soak

# About two minutes of mixed traffic with memory and descriptors sampled (tests/test_soak.cpp).
soak: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -V -L soak

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer, leaks included,
# but for the walk over every port (its attempts are those the endpoint cases make, 55,000 times
# over: minutes under the sanitizers that find nothing the shorter cases do not).
# The out-of-descriptors case runs on its own with halt_on_error=0, which leaves only the vptr
# check's reports not fatal (every other check is built not to recover): that check probes
# memory through a pipe, so in a process with no descriptor left it reports objects whose type
# it has not cached yet as having an invalid vptr.
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
OUT_OF_DESCRIPTORS = ^EndpointLimitsTest\.OutOfDescriptors
sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DQLROUTER_SANITIZE=$(SANITIZERS) $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_DIR) -j $(JOBS) --output-on-failure -LE 'soak|every-port|browser' \
		-E 'installed_package|$(OUT_OF_DESCRIPTORS)'
	$(SANITIZE_ENV) UBSAN_OPTIONS=halt_on_error=0 \
		ctest --test-dir $(SANITIZE_DIR) --output-on-failure -R '$(OUT_OF_DESCRIPTORS)'

# The concurrency tests under ThreadSanitizer: the cases labelled tsan (tests/CMakeLists.txt),
# with only their programs built.
# Left out: the counts of threads after 3,000 notifications and during a flood of them, which
# under TSan stay two above their start (TSan's own threads; their races are covered by the
# notification cases that remain), and the out-of-descriptors case: TSan's runtime opens files of
# its own (the libraries it reads to symbolize a stack for its suppressions) and so takes the
# descriptors that the endpoint frees to turn connections away, which then wait for their
# clients' timeouts (the case passes natively, under ASan and UBSan, and under qemu).
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp
tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DQLROUTER_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target qlrouter_tsan_programs
	$(TSAN_ENV) ctest --test-dir $(TSAN_DIR) -j $(JOBS) --output-on-failure -L tsan -LE 'soak|browser' \
		-E '^LoadTest|^EndpointTest\.ThousandsOfNotifications|^NotificationQueueTest\.Flood|$(OUT_OF_DESCRIPTORS)'
	@# The load on its own: beside it, the other cases' bounds would measure the machine.
	$(TSAN_ENV) ctest --test-dir $(TSAN_DIR) --output-on-failure -L tsan -LE soak -R '^LoadTest\.'

# Every libFuzzer target (tests/fuzz/fuzz_*.cpp) for FUZZ_SECONDS on a scratch copy of its seed
# corpus tests/fuzz/corpus/<target>/ (the committed corpus is never written to), with
# tests/fuzz/<target>.dict when present. A finding fails the run; its input is left in
# $(FUZZ_DIR)/findings/ and the whole output in $(FUZZ_DIR)/logs/.
FUZZ_TARGETS := $(patsubst tests/fuzz/%.cpp,%,$(wildcard tests/fuzz/fuzz_*.cpp))
fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DQLROUTER_BUILD_TESTS=OFF -DQLROUTER_BUILD_FUZZERS=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	@set -e; for target in $(FUZZ_TARGETS); do \
		corpus=$(FUZZ_DIR)/corpus/$$target; \
		rm -rf $$corpus; mkdir -p $$corpus $(FUZZ_DIR)/findings; \
		if [ -d tests/fuzz/corpus/$$target ]; then cp -R tests/fuzz/corpus/$$target/. $$corpus/; fi; \
		dict=; if [ -f tests/fuzz/$$target.dict ]; then dict=-dict=tests/fuzz/$$target.dict; fi; \
		log=$(FUZZ_DIR)/logs/$$target.log; mkdir -p $(FUZZ_DIR)/logs; \
		echo "fuzzing $$target for $(FUZZ_SECONDS) s (log: $$log)"; \
		if $(FUZZ_DIR)/fuzz/$$target -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
			-print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/findings/$$target- \
			$$dict $$corpus >$$log 2>&1; then \
			grep -E '^(Done|stat::)' $$log; \
		else \
			tail -n 60 $$log; echo "$$target: finding, input in $(FUZZ_DIR)/findings/"; exit 1; \
		fi; \
	done

# Cross-builds the SDK and its tests for ARCH against a sysroot (glibc: Debian 12's ARCH packages;
# musl: built from Debian's source packages), checks the library's size (stripped, or a static
# archive's code and data) against baselines/size-$(CROSS_NAME).txt when there is one, then runs
# the whole suite under qemu-user inside the sandbox.
cross:
	@$(CROSS_DEPS) $(ARCH) $(abspath $(CROSS_DIR))/sysroot
	cmake -S . -B $(CROSS_DIR)/build $(CROSS_CMAKE_FLAGS) $(CMAKE_FLAGS) \
		-DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/toolchains/$(CROSS_TRIPLET).cmake) \
		-DQLROUTER_SYSROOT=$(abspath $(CROSS_DIR))/sysroot
	cmake --build $(CROSS_DIR)/build -j $(JOBS)
	@# A static build (QLROUTER_STATIC, set by the toolchain file) is sized as its archive.
	if grep -qx 'QLROUTER_STATIC:BOOL=ON' $(CROSS_DIR)/build/CMakeCache.txt; then \
		scripts/check-size $(CROSS_NAME) $(CROSS_DIR)/build/libqlrouter.a \
			$(shell scripts/install-cross-deps --triplet $(ARCH))-size; \
	else \
		scripts/check-size $(CROSS_NAME) $(CROSS_DIR)/build/libqlrouter.so \
			$(if $(filter musl,$(LIBC)),$(abspath $(CROSS_DIR))/bin/)$(CROSS_TRIPLET)-strip; \
	fi
	ctest --test-dir $(CROSS_DIR)/build -j $(JOBS) --output-on-failure -LE 'every-port|soak|browser'

# The benchmarks of bench/ in a Release build, run in the sandbox: one table of figures beside
# their baselines, also written to bench/results/latest.json.
bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DQLROUTER_BUILD_TESTS=OFF \
		-DQLROUTER_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@mkdir -p bench/results
	sim/sandbox/qlrouter-sandbox $(BENCH_DIR)/bench/qlrouter_bench \
		--out=bench/results/latest.json $(BENCH_ARGS)

# The footprint a router sees, for ARCH and LIBC (bench/footprint/measure): the SDK and the example
# plug-in built as a router image would be (-Os, sections collected, stripped; without and with
# LTO), the stripped size of every library the plug-in loads, and its resident memory under
# qemu-user in the sandbox, idle and after FOOTPRINT_REQUESTS requests. The figures also go to
# bench/results/footprint-ARCH-LIBC.json.
FOOTPRINT_REQUESTS ?= 10000
bench-footprint:
	JOBS=$(JOBS) bench/footprint/measure $(ARCH) $(LIBC) $(FOOTPRINT_REQUESTS)

# How many exchanges a second the console's event stream delivers and its page (in headless
# Chromium, where it can be driven) takes into its list (bench/console/console_rate.py), into
# bench/results/console.json; skipped, saying so, where /usr/bin/python3 is missing.
bench-console: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target qlrouter-sim qlrouter_test_plugin
	@mkdir -p bench/results
	bench/console/run.sh $(BUILD_DIR)/sim/qlrouter-sim $(BUILD_DIR)/tests/qlrouter_test_plugin \
		bench/results/console.json

# The example plug-in under the simulator: the SDK and qlrouter-sim built in a directory of their
# own (lightly optimised and without debug information, which keeps a fresh two-core build under
# a minute) and installed into a prefix, the example built against it as an app is, then run with
# its scenario (exit 0 when every step passed). With CONSOLE=1, the console in the browser too
# (its address printed; CONSOLE_PORT, default any free one), kept open after the scenario until
# Ctrl-C.
CONSOLE       ?=
CONSOLE_PORT  ?= 0
DEMO_BUILD    ?= $(BUILD_DIR)/demo
DEMO_PREFIX   ?= $(BUILD_DIR)/demo-prefix
DEMO_APP      ?= $(BUILD_DIR)/demo-app
demo: deps
	cmake -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
		$(CMAKE_FLAGS) >/dev/null
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target qlrouter qlrouter-sim
	cmake --install $(DEMO_BUILD) --prefix $(DEMO_PREFIX) >/dev/null
	cmake -S examples/disk-watcher -B $(DEMO_APP) -DCMAKE_PREFIX_PATH=$(abspath $(DEMO_PREFIX)) >/dev/null
	cmake --build $(DEMO_APP) -j $(JOBS)
	cd $(DEMO_APP) && $(abspath $(DEMO_PREFIX))/bin/qlrouter-sim run \
		--manifest $(CURDIR)/examples/disk-watcher/disk-watcher.manifest \
		--config $(CURDIR)/examples/disk-watcher/demo-config.json \
		--scenario $(CURDIR)/examples/disk-watcher/demo.scenario \
		--journal journal.jsonl $(if $(CONSOLE),--console $(CONSOLE_PORT)) -- ./disk-watcher

# No request number in the library outside include/qlrouter/detail/Requests.h.
check-requests:
	scripts/check-request-numbers

format:
	clang-format -i $$(git ls-files '*.h' '*.cpp')

# Fails when any tracked source is not formatted as .clang-format says (make format fixes it).
format-check: deps
	clang-format --dry-run -Werror $$(git ls-files '*.h' '*.cpp')

# The library's ABI against baselines/libqlrouter.abi: any difference fails (scripts/check-abi).
abi-check: build
	scripts/check-abi $(BUILD_DIR)

# Rewrites the baseline after a compatible change, or an incompatible one under a new SONAME.
abi-baseline: build
	scripts/check-abi --update $(BUILD_DIR)

# The HTML reference of the public headers in $(DOCS_DIR)/html; any Doxygen warning fails.
docs: deps
	rm -rf $(DOCS_DIR)/html
	mkdir -p $(DOCS_DIR)
	QLROUTER_DOCS_DIR=$(abspath $(DOCS_DIR)) \
	QLROUTER_VERSION=$$(sed -n 's/^project(qlrouter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt) \
		doxygen docs/Doxyfile
	@echo "API reference: $(DOCS_DIR)/html/index.html"

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR) $(FUZZ_DIR) $(BENCH_DIR) build-cross
