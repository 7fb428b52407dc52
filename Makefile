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
# make install and make uninstall: where (DESTDIR is honoured too).
PREFIX       ?= /usr/local
# make deb: where the package and its build tree go.
DEB_DIR      ?= $(BUILD)/deb
DEB_VERSION   = $(shell sed -n '1s/.*(\(.*\)).*/\1/p' debian/changelog)
DEB_SRC       = $(DEB_DIR)/bellscan-$(DEB_VERSION)

.PHONY: all build demo test test-unit test-e2e test-asan fuzz bench deps deps-build deps-fuzz deps-deb install uninstall deb clean

all: build

# What each build directory needs from Debian (.ci/deps names the packages
# of each group): build/ and build-asan/ hold the program and its tests,
# build-fuzz/ the fuzz targets under clang.
deps:
	@./.ci/deps build test deb fuzz

# make test builds and installs the Debian package too, so it needs deb's.
deps-build:
	@./.ci/deps build test deb

deps-deb:
	@./.ci/deps build deb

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
	$(BUILD)/bellscan_report_bench --binary $(BUILD)/bellscan

# For systems without the package: a stripped program, its manual, the
# completion and the units under PREFIX; uninstall takes exactly those.
INSTALLED = bin/bellscan share/man/man1/bellscan.1 share/bash-completion/completions/bellscan \
            lib/systemd/system/bellscan.service lib/systemd/system/bellscan@.service

install: build
	cmake --install $(BUILD) --strip --prefix $(PREFIX)

uninstall:
	cd '$(DESTDIR)$(PREFIX)' && rm -f $(INSTALLED)

# The Debian package (debian/), source and binary, built from a copy of
# this tree in DEB_DIR, so that the tree itself stays as it is; the .deb
# files land in DEB_DIR, and lintian looks at all of it: an error or a
# warning fails, and the pedantic and informational tags are shown (those
# that stay are overridden in debian/, each with its reason).
deb: deps-deb
	rm -rf '$(DEB_SRC)' && mkdir -p '$(DEB_SRC)'
	tar -c --exclude-vcs --exclude='./build*' --exclude='./$(BUILD)' --exclude='./$(ASAN_BUILD)' \
	  --exclude='./$(FUZZ_BUILD)' --exclude='./obj-*' -f - . | tar -x -C '$(DEB_SRC)'
	rm -f '$(DEB_DIR)'/bellscan*.deb '$(DEB_DIR)'/bellscan_*.changes '$(DEB_DIR)'/bellscan_*.buildinfo \
	  '$(DEB_DIR)'/bellscan_*.dsc '$(DEB_DIR)'/bellscan_*.tar.*
	cd '$(DEB_SRC)' && DEB_BUILD_OPTIONS='parallel=$(JOBS) $(DEB_BUILD_OPTIONS)' \
	  dpkg-buildpackage --build=full --no-sign
	lintian --fail-on error,warning --display-info --pedantic '$(DEB_DIR)'/bellscan_$(DEB_VERSION)_*.changes

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
