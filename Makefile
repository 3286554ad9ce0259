# Everyday commands. Each one first installs whatever Debian packages are missing.
#   make run                     build and start Velmora
#   make test                    build, lint and run every test
#   make lint                    check the formatting (clang-format) and the sources (clang-tidy)
#   make test SANITIZE=address   the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   make test SANITIZE=thread    the threaded tests under ThreadSanitizer
#   make sanitize                both of these, one after the other
#   make bench                   measure performance against baselines (Release build)
#   make package                 build a Debian package (Release build)
#   make fuzz                    fuzz the readers of outside text, FUZZ_SECONDS (60) seconds each
#   make windows                 cross-build the Windows zip and run the tests under wine
#   make test-ffmpeg7            every test with FFmpeg 7.1 (built once from Debian's sources)

SANITIZE ?=
BUILD_TYPE ?= Debug
ifeq ($(SANITIZE),)
BUILD_DIR ?= build
else
BUILD_DIR ?= build-$(SANITIZE)
endif
ifeq ($(SANITIZE),thread)
CTEST_ARGS ?= -L threaded
endif
JOBS ?= $(shell ./scripts/cpus 2>/dev/null || nproc)

.PHONY: deps configure build lint run test test-ffmpeg7 sanitize bench package fuzz windows clean

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVELMORA_SANITIZE=$(SANITIZE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/src/velmora

# clang-tidy reads the build folder's compile commands and the sources the build generates.
lint: build
	./scripts/install-deps clang-format clang-tidy
	./scripts/lint $(BUILD_DIR) $(JOBS)

# The bench programs are built too, so that a change that breaks one is seen before make bench.
test: lint
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bench_programs
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The suite again with the FFmpeg 7.1 that the Windows zip ships, built for Linux from the same
# sources into ~/.cache/velmora (scripts/ffmpeg7) and put first on PATH; a build of its own.
test-ffmpeg7:
	$(MAKE) build BUILD_DIR=build-ffmpeg7
	ffmpeg=$$(./scripts/ffmpeg7 linux $(JOBS)) && cd build-ffmpeg7 && \
		PATH="$$ffmpeg/bin:$$PATH" ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# Each sanitizer needs a build of its own (build-address, build-thread).
sanitize:
	$(MAKE) test SANITIZE=address
	$(MAKE) test SANITIZE=thread

# Performance against baselines measured in the same run (scripts/bench); a Release build of its own.
bench:
	./scripts/install-deps hyperfine time jq valgrind xvfb pulseaudio pulseaudio-utils
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS) --target bench_programs
	./scripts/bench build-release

# A Debian package of a Release build: build-package/velmora_<version>_<architecture>.deb.
package:
	./scripts/install-deps appstream desktop-file-utils
	desktop-file-validate packaging/velmora.desktop
	appstreamcli validate --no-net packaging/*.metainfo.xml
	cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build build-package -j $(JOBS)
	cd build-package && rm -f velmora_*.deb && cpack -G DEB && dpkg-deb --info velmora_*.deb

# libFuzzer targets (fuzz/, a clang build of its own in build-fuzz); inputs that fail are kept in
# fuzz/<target>/regressions, which make test replays.
FUZZ_SECONDS ?= 60
fuzz:
	./scripts/install-deps clang-14 libclang-rt-14-dev
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./scripts/fuzz

# Velmora for Windows, cross-built with MinGW-w64 against a Qt built once into ~/.cache/velmora,
# packed as build-windows/Velmora-<version>-windows-x64.zip and tested under wine (scripts/windows).
windows:
	./scripts/windows $(JOBS)

clean:
	rm -rf build build-*
