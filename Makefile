# framewriter: `make demo` records a demo video, `make test` runs every test.
# Both install what is missing first (Debian packages, through sudo when not root): `make demo`
# only what the library and the recorder need, `make test` also what the tests need.

BUILD_DIR ?= build
# Where `make install` puts the library, its headers, its CMake and pkg-config files, the
# recorder and the Python binding; DESTDIR (empty: none) stages that prefix in another folder.
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# OFF leaves the benchmark (bench/) and its tests out of `make build`: make build BENCH=OFF.
BENCH ?= ON
CMAKE ?= cmake
MINGW_CXX := $(shell command -v i686-w64-mingw32-g++-posix 2>/dev/null || command -v i686-w64-mingw32-g++ 2>/dev/null)
# Each stage's results, read back for the summary at the end of `make test`.
RESULTS_DIR = $(abspath $(BUILD_DIR))/test-results

.PHONY: all build build-check deps deps-demo test test-format test-linux test-browser test-win32 \
	test-sanitize test-asan test-tsan test-fuzz win32 demo bench install clean

all: build $(if $(MINGW_CXX),win32)

deps:
	./scripts/deps.sh

deps-demo:
	./scripts/deps.sh --demo

# Says what to install, and how, before CMake is missed or fails on a missing library.
build-check:
	@./scripts/deps.sh --demo --check

build: build-check
	$(CMAKE) -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFRAMEWRITER_BENCH=$(BENCH)
	$(CMAKE) --build $(BUILD_DIR) -j $(JOBS)

# Builds what is not built yet, then installs into DESTDIR + PREFIX (see cmake/Install.cmake).
# A program built against a prefix outside the loader's path finds the library at run time by
# an rpath (-Wl,-rpath,<pkg-config's libdir>), ldconfig or LD_LIBRARY_PATH: see the README.
install: build
	DESTDIR="$(DESTDIR)" $(CMAKE) --install $(BUILD_DIR) --prefix "$(abspath $(PREFIX))"

# The 32-bit Windows DLL, cross-built with mingw-w64.
win32:
	$(CMAKE) -S . -B $(BUILD_DIR)/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build $(BUILD_DIR)/win32 -j $(JOBS)

# Every stage runs, also after one has failed; the end lists each stage's result and every
# skipped test with its reason, and the run fails if any stage did.
test: deps
	MAKE="$(MAKE)" ./scripts/test-all.sh $(BUILD_DIR) $(if $(MINGW_CXX),,--no-win32)

# The sources in the house style: the C and C++ files as clang-format writes them (.clang-format),
# the Python files clean under flake8 (.flake8). scripts/format-tree.sh formats the C and C++ files.
test-format:
	./scripts/check-format.sh

test-linux: build
	@mkdir -p $(RESULTS_DIR)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600 --no-tests=error -LE browser \
		--output-junit $(RESULTS_DIR)/linux.xml

# Recordings played in headless Chromium (skipped without Chromium: scripts/deps.sh --browser).
test-browser: build
	@mkdir -p $(RESULTS_DIR)
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 600 --no-tests=error -L browser \
		--output-junit $(RESULTS_DIR)/browser.xml

test-win32: win32
	@mkdir -p $(RESULTS_DIR)
	cd $(BUILD_DIR)/win32 && ctest --output-on-failure --timeout 600 --no-tests=error \
		--output-junit $(RESULTS_DIR)/win32.xml

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer (less the
# tests that load the library into an unsanitized process, and the hour-long recordings); then
# the threading and recording tests under ThreadSanitizer.
test-sanitize: test-asan
	$(MAKE) test-tsan

test-asan: build-check
	@mkdir -p $(RESULTS_DIR)
	$(CMAKE) -S . -B $(BUILD_DIR)/sanitize -DCMAKE_BUILD_TYPE=Debug -DFRAMEWRITER_SANITIZE=ON
	$(CMAKE) --build $(BUILD_DIR)/sanitize -j $(JOBS)
	cd $(BUILD_DIR)/sanitize && ctest --output-on-failure -j $(JOBS) --timeout 900 --no-tests=error \
		-LE 'no-sanitize|long' --output-junit $(RESULTS_DIR)/sanitize.xml

# ThreadSanitizer, in a build folder of its own: only the tests labelled "threads" or
# "recording" are built and run. Any report fails its test (exit status 66). FFmpeg and the
# encoders are not instrumented, so their own accesses mostly go unchecked; where one shows
# through the tool's interceptors without the synchronisation that orders it (libx265's worker
# threads), tests/tsan-libraries.supp names the library. Our code gets no suppression.
TSAN_TARGETS := background_encoder_tests threading_tests compat_recording_tests robustness_tests
test-tsan: build-check
	@mkdir -p $(RESULTS_DIR)
	$(CMAKE) -S . -B $(BUILD_DIR)/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFRAMEWRITER_SANITIZE_THREAD=ON
	$(CMAKE) --build $(BUILD_DIR)/tsan -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(BUILD_DIR)/tsan && TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan-libraries.supp $(TSAN_OPTIONS)" \
		ctest --output-on-failure -j $(JOBS) --timeout 600 --no-tests=error -L 'threads|recording' \
		--output-junit $(RESULTS_DIR)/tsan.xml

# Bounded runs of the fuzzers over the exported functions and over the completion of killed
# recordings, from the committed seeds (FUZZ_SECONDS: the seconds of each, 30 by default).
test-fuzz: build-check
	./scripts/fuzz.sh $(BUILD_DIR)/fuzz

# Only the library and the recorder: what `make deps-demo` installed is enough.
demo: deps-demo
	$(CMAKE) -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build $(BUILD_DIR) -j $(JOBS) --target framewriter-record
	./scripts/demo.sh $(BUILD_DIR)

bench: deps build
	./scripts/bench.sh $(BUILD_DIR) --sweep

clean:
	rm -rf --one-file-system $(BUILD_DIR)
