# Everyday commands. Each one first installs whatever Debian packages are missing.
#   make run                     build and start Velmora
#   make test                    build and run every test
#   make test SANITIZE=address   the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   make test SANITIZE=thread    the threaded tests under ThreadSanitizer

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
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test clean

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVELMORA_SANITIZE=$(SANITIZE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/src/velmora

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

clean:
	rm -rf build build-*
