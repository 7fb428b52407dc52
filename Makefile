# Two commands do all set-up: `make demo` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60
FUZZ_CXX     ?= clang++
FUZZ_TARGETS  = fuzz_options fuzz_textfile fuzz_uart fuzz_callerid fuzz_broker_url fuzz_rfc2217 fuzz_consoles fuzz_journal fuzz_phone_book fuzz_report
# Passed to the benchmark, e.g. BENCH_ARGS="--watch 10 --rings 50".
BENCH_ARGS   ?=

.PHONY: all build demo test test-unit test-e2e test-asan fuzz bench deps deps-build deps-fuzz install clean

all: build

# What each build directory needs from Debian (.ci/deps names the packages
# of each group): build/ and build-asan/ hold the program and its tests,
# build-fuzz/ the fuzz targets under clang.
deps:
	@./.ci/deps build test fuzz

deps-build:
	@./.ci/deps build test

deps-fuzz:
	@./.ci/deps fuzz

$(BUILD)/Makefile: CMakeLists.txt | deps-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./demo/run $(BUILD)/bellscan /CID

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# In-process tests (label unit), and those that start the program (e2e).
test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

test-e2e: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L e2e

$(ASAN_BUILD)/Makefile: CMakeLists.txt | deps-build
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DBELLSCAN_SANITIZE=ON

test-asan: $(ASAN_BUILD)/Makefile
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# libFuzzer targets under clang with ASan and UBSan, each run for
# FUZZ_SECONDS from its seed corpus in fuzz/corpus; any finding fails.
$(FUZZ_BUILD)/CMakeCache.txt: CMakeLists.txt | deps-fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBELLSCAN_TESTS=OFF -DBELLSCAN_FUZZ=ON

fuzz: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	./fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The real program on the simulated line in a pseudo-terminal; prints the
# figures beside their goals and naive baselines. Takes about three minutes.
bench: build
	$(BUILD)/bellscan_bench --binary $(BUILD)/bellscan $(BENCH_ARGS)

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
