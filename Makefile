# The two set-up commands: `make demo` and `make test`. Both install missing
# system packages first (scripts/bootstrap.sh), then configure and build.

BUILD_DIR := build
DIST_BUILD_DIR := build-dist
ASAN_BUILD_DIR := build-asan
WIN_BUILD_DIR := build-win
TSAN_BUILD_DIR := build-tsan
FUZZ_BUILD_DIR := build-fuzz
FUZZ_SECONDS ?= 180
# The fuzz targets, as fuzz/CMakeLists.txt names them in the fuzz build.
FUZZERS = $(shell cat $(FUZZ_BUILD_DIR)/fuzzers.txt)
JOBS := $(shell nproc 2>/dev/null || echo 2)
DEMO_DIR := $(BUILD_DIR)/demo

PREFIX ?= /usr/local

# The build's sub-makes would each print the folder they enter and leave,
# which says nothing to the person who typed `make demo`.
MAKEFLAGS += --no-print-directory

# What the two programs are built from, and what `make install` installs.
PROGRAMS := plugseal crxverify_cli
INSTALLED := $(PROGRAMS) crxverify crxcore

.PHONY: all deps configure build programs test test-asan test-tsan fuzz-build fuzz fuzz-ci demo \
	bench bench-bounds install package windows test-windows dist test-dist npm test-npm clean

all: build

deps:
	@scripts/bootstrap.sh

# Each build folder is one of the presets of CMakePresets.json: default
# (build), asan, tsan, fuzz, windows (build-win) and dist.
configure: deps
	@cmake --preset default >/dev/null

# Everything, the tests too.
build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The two programs alone, for a first run.
programs: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(PROGRAMS)

test: build
	@ctest --preset default -j $(JOBS)

# The whole suite again, built by g++ with AddressSanitizer and
# UndefinedBehaviorSanitizer; the first report fails the test that made it.
test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

# The whole suite again, built with ThreadSanitizer in build-tsan; the first
# race ends the process that ran into it, and so fails its test.
test-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@ctest --preset tsan -j $(JOBS)

# The libFuzzer targets of fuzz/, built by clang with the sanitizers.
fuzz-build:
	@scripts/bootstrap.sh fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

# Every target for FUZZ_SECONDS, two at a time. What it learns stays in
# build-fuzz/work/corpus and grows from run to run; the seeds in
# fuzz/corpus change only by hand.
fuzz: fuzz-build
	@scripts/fuzz.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(FUZZ_BUILD_DIR)/work $(FUZZERS)

# CI: every target for up to 30 seconds from its seeds alone.
fuzz-ci: fuzz-build
	@rm -rf $(FUZZ_BUILD_DIR)/ci
	@scripts/fuzz.sh $(FUZZ_BUILD_DIR) 30 $(FUZZ_BUILD_DIR)/ci $(FUZZERS)

# Packs the sample plug-in with a freshly made developer key, then verifies
# the package.
demo: programs
	@mkdir -p $(DEMO_DIR)
	@$(BUILD_DIR)/plugseal keygen -out $(DEMO_DIR)/dev-key.pem
	@$(BUILD_DIR)/plugseal pack -dir examples/hello-plugin -key $(DEMO_DIR)/dev-key.pem \
		-out $(DEMO_DIR)/hello-plugin.crx
	@$(BUILD_DIR)/crxverify -archive $(DEMO_DIR)/hello-plugin.crx

# Benchmarks against the single-threaded floors: pack (bench/results.md)
# and crxverify -archive (bench/verify-results.md).
bench: build
	@scripts/bootstrap.sh bench
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target bench_floor bench_verify_floor
	@python3 bench/run.py
	@python3 bench/verify.py

# Hostile and huge inputs (deep manifest, huge header, garbage key, 200,000
# files, a 4.5 GiB file); writes bench/bounds.md.
bench-bounds: build
	@scripts/bootstrap.sh bench
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target bench_header_bounds
	@python3 bench/bounds.py

# Installs the programs (stripped), man pages, completion and the library
# under PREFIX (default /usr/local), within DESTDIR when it is set.
install: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(INSTALLED)
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# Debian packages of the programs (plugseal) and of the library
# (libcrxverify-dev) in build/packages.
package: configure
	@scripts/bootstrap.sh package
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(INSTALLED)
	@cd $(BUILD_DIR) && cpack -B packages >/dev/null && ls packages/*.deb

# plugseal.exe and crxverify.exe in build-win: cross-built with mingw-w64,
# static and self-contained. OpenSSL, libdeflate and zlib are built for Windows
# from Debian's source packages once per version of those sources, into a
# folder under ~/.cache that build-win/deps links to.
windows:
	@scripts/bootstrap.sh windows
	@scripts/build-windows-deps.sh $(WIN_BUILD_DIR)/deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

# The Windows unit tests under wine, and the end-to-end tests against the
# Windows programs through wine.
test-windows: windows build
	@scripts/test-windows.sh $(WIN_BUILD_DIR) $(BUILD_DIR)

# Release archives in build/dist: the Linux programs linked statically
# against libcrypto, libdeflate, liburing, zlib and the C++ runtime (built in build-dist),
# the Windows programs, and SHA256SUMS over both archives.
# It says first what it needs, and builds the two programs of each system
# alone, no test programs.
dist:
	@echo "make dist: the first run installs packages with apt (as root or through sudo," >&2
	@echo "  wine and the mingw-w64 cross compiler among them), fetches Debian's source" >&2
	@echo "  packages of OpenSSL, libdeflate and zlib over the network and builds them for" >&2
	@echo "  Windows: about 20 minutes and 1 GB of disk; later runs take a minute or two." >&2
	@scripts/bootstrap.sh windows
	@scripts/build-windows-deps.sh $(WIN_BUILD_DIR)/deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS) --target $(PROGRAMS)
	@cmake --preset dist >/dev/null
	@cmake --build --preset dist -j $(JOBS)
	@python3 scripts/make-dist.py --linux $(DIST_BUILD_DIR) --windows $(WIN_BUILD_DIR) \
		--out $(BUILD_DIR)/dist

# What the archives hold, and that the Linux programs need nothing beyond
# glibc.
test-dist: dist
	@tests/dist_test.sh $(BUILD_DIR)/dist $(DIST_BUILD_DIR) $(WIN_BUILD_DIR)

# npm packages in build/npm, from the release archives: plugseal (the
# commands and the API) and the platform packages @plugseal/linux-x64 and
# @plugseal/win32-x64, as the tarballs that npm publish takes.
npm: dist
	@scripts/bootstrap.sh npm
	@python3 scripts/make-npm.py --dist $(BUILD_DIR)/dist --out $(BUILD_DIR)/npm

# The npm packages published to a registry of its own on 127.0.0.1, then
# installed and used as a user would.
test-npm: npm
	@scripts/test-npm.sh $(BUILD_DIR)/npm

clean:
	@rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(TSAN_BUILD_DIR) $(FUZZ_BUILD_DIR) $(WIN_BUILD_DIR) \
		$(DIST_BUILD_DIR)
