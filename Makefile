# The two commands: `make run` and `make test`. Each installs what is
# missing (Debian packages), configures, builds, then runs.
SHELL := /bin/bash
BUILD ?= build
BUILD_ASAN ?= build-asan
JOBS ?= $(shell nproc)
# Tests at once under CTest: twice the cores, as most of them wait on sockets,
# child processes and timers rather than compute. Tests that share a port
# keep a resource lock and still run one at a time.
CTEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
# Browser test files at once: each has its own engine (own folder, own port)
# and its own Chromium.
E2E_JOBS ?= 3
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Debian packages that building and running the program need: all that
# `make run` installs. libcurl carries the suite's outbound HTTP calls and
# xdg-utils opens the browser; notify-send shows desktop notifications and cups-client
# prints; zenity is the folder chooser of the backup settings; GTK and
# WebKitGTK give the desktop window; libqrencode draws the QR code of the
# address the SMS forwarding phone posts to.
DEPS = cmake g++ make pkg-config libcurl4-openssl-dev libnotify-bin cups-client \
       libsqlite3-dev nlohmann-json3-dev libmicrohttpd-dev libssl-dev fonts-font-awesome \
       libgtk-3-dev libwebkit2gtk-4.1-dev xdg-utils zenity libqrencode-dev

# Packages only the tests, benchmarks and development need, on top of DEPS:
# `make test` installs both lists. cups is the print scheduler (cupsd,
# lpadmin): the printing tests start a private one of their own, with queues
# that print to files, and never use the machine's own print service.
TEST_DEPS = ccache git sqlite3 python3 libgtest-dev libgmock-dev googletest libbenchmark-dev \
       xvfb xdotool chromium nodejs npm cups $(PACKAGE_DEPS)

# Packages that building and checking the Debian package needs (`make
# package`), on top of DEPS: dpkg-shlibdeps (dpkg-dev, file), the manual page
# from --help (help2man), and the checkers of the package, its desktop entry
# and its metainfo.
PACKAGE_DEPS = dpkg-dev file help2man lintian desktop-file-utils appstream

# Packages only the fuzzing needs (`make fuzz`, not part of `make test`).
FUZZ_DEPS = clang libclang-rt-14-dev
BUILD_FUZZ ?= build-fuzz
# Seconds each fuzz target runs; `make fuzz FUZZ_SECONDS=600` for a long run.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = csv_import request thermal backup_open backup_manifest

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps test-deps package-deps fuzz-deps build build-tests run test test-unit test-asan test-e2e test-package \
        package bench fuzz clean format format-check

# Installs the packages of the list that are missing. A package counts as
# present when dpkg knows it or a command of its name exists (npm comes inside
# another vendor's nodejs package on some machines).
INSTALL_MISSING = missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || command -v $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
  if [ -n "$$missing" ]; then \
    echo "Installing:$$missing"; \
    $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
  fi

deps:
	@$(call INSTALL_MISSING,$(DEPS))

test-deps:
	@$(call INSTALL_MISSING,$(DEPS) $(TEST_DEPS))

package-deps:
	@$(call INSTALL_MISSING,$(DEPS) $(PACKAGE_DEPS))

fuzz-deps: test-deps
	@$(call INSTALL_MISSING,$(FUZZ_DEPS))

# The shop's build: the program alone, and a compiler warning never stops it.
build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DTENDARO_TESTS=OFF -DTENDARO_WERROR=OFF >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

# The development and CI build: the program and its tests, warnings as errors.
build-tests: test-deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DTENDARO_TESTS=ON -DTENDARO_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

run: build
	$(BUILD)/tendaro

test-unit: build-tests
	cd $(BUILD) && ctest --output-on-failure -j$(CTEST_JOBS)

test-asan: test-deps
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DTENDARO_SANITIZE=ON -DTENDARO_WERROR=ON >/dev/null
	cmake --build $(BUILD_ASAN) -j$(JOBS)
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j$(CTEST_JOBS)

# Browser tests: Debian's Chromium driven by playwright-core (npm) against
# the program built in $(BUILD), each test file on its own fresh copy.
test-e2e: build-tests
	cd tests/e2e && { npm ci --no-audit --no-fund --loglevel=error || npm install --no-audit --no-fund --loglevel=error; }
	cd tests/e2e && TENDARO_BUILD=$(abspath $(BUILD)) node --test --test-concurrency=$(E2E_JOBS)

# The Debian package, built from the program in $(BUILD): the tests' build
# when there is one, else a shop's build (warnings as warnings, no tests).
# Checked with lintian (no errors), desktop-file-validate and appstreamcli.
package: package-deps
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) >/dev/null; \
	 else cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DTENDARO_TESTS=OFF -DTENDARO_WERROR=OFF >/dev/null; fi
	cmake --build $(BUILD) -j$(JOBS) --target tendaro_package_files
	rm -f $(BUILD)/tendaro_*.deb
	cd $(BUILD) && cpack -G DEB >/dev/null
	desktop-file-validate packaging/tendaro.desktop
	appstreamcli validate --no-net --explain $(BUILD)/package-files/ke.co.orvanecode.tendaro.metainfo.xml
	lintian --fail-on error $(BUILD)/tendaro_*.deb
	@ls $(BUILD)/tendaro_*.deb

# The package unpacked into a scratch root and its program run as an
# ordinary user with an empty home folder (tests/package).
test-package: build-tests
	$(MAKE) package
	TENDARO_DEB=$$(ls $(abspath $(BUILD))/tendaro_*.deb) node --test tests/package/

test: test-unit test-e2e test-package test-asan

# The figures of the README's Performance section. Built as `make build`
# builds the program (RelWithDebInfo, -O2), so the figures are the shipped
# program's. BENCH_ARGS passes options, e.g. BENCH_ARGS="--sizes=1000 --quick".
bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTENDARO_BENCH=ON -DTENDARO_TESTS=OFF >/dev/null
	cmake --build build-bench -j$(JOBS)
	build-bench/bench/tendaro_bench $(BENCH_ARGS)
	@if [ -x build-bench/bench/state_bench ]; then build-bench/bench/state_bench; fi

# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan, then
# runs each for FUZZ_SECONDS on its corpus (seeded from fuzz/seeds/<target>).
# A crashing input is written to $(BUILD_FUZZ)/crash-<target>-*.
fuzz: fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTENDARO_FUZZ=ON \
	  -DTENDARO_TESTS=OFF -DTENDARO_WERROR=OFF -DTENDARO_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
	cmake --build $(BUILD_FUZZ) -j$(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(BUILD_FUZZ)/corpus/$$t; \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  $(BUILD_FUZZ)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(BUILD_FUZZ)/crash-$$t- $(BUILD_FUZZ)/corpus/$$t $$( [ -d fuzz/seeds/$$t ] && echo fuzz/seeds/$$t ) \
	    || exit 1; \
	done

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) build-bench $(BUILD_FUZZ)
