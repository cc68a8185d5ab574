# Front door: `make run` starts the program, `make test` builds and runs every test.
# Each target installs the Debian packages it needs first (scripts/install-deps.sh).

BUILD   ?= build/release
ASAN    ?= build/asan
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run run-cli test test-release test-asan test-fuzz fuzz-long bench clean \
        cross test-cross

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# Starts the window with the sample picture that ships with the sources already open (a copy, so
# that saving the toned picture writes "$sample.bmp" beside the copy, not into the sources).
run: build
	@mkdir -p $(BUILD)/pictures && cp -f resources/sample.bmp $(BUILD)/pictures/sample.bmp
	$(BUILD)/src/app/tomarel $(BUILD)/pictures/sample.bmp

# The command-line tool on the same picture, without a window.
run-cli: build
	$(BUILD)/src/cli/tomarel-cli --tint 117,137 -o $(BUILD)/sample-toned.bmp resources/sample.bmp
	@echo "Toned resources/sample.bmp with the factory sepia (117,137): $(BUILD)/sample-toned.bmp"

test-release: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# The same suite with AddressSanitizer and UndefinedBehaviorSanitizer; any finding fails the run.
test-asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOMAREL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN) -j $(JOBS) --output-on-failure

# Each libFuzzer target (BMP reader, the whole window path, INI parser) for a minute, side by side.
test-fuzz: deps
	scripts/fuzz.sh 60

# The long run: FUZZ_SECONDS per target (default 10 minutes).
FUZZ_SECONDS ?= 600
fuzz-long: deps
	scripts/fuzz.sh $(FUZZ_SECONDS)

# The cores, tomarel-cli and the core tests for ARCH (aarch64 or s390x) with Debian's cross
# compiler; the last line printed is the path of that tomarel-cli, which runs as it is under
# `qemu-ARCH -L /usr/ARCH-linux-gnu PATH`.
ARCH ?= aarch64
CROSS_ARCHES = aarch64 s390x
cross:
	@case " $(CROSS_ARCHES) " in *" $(ARCH) "*) ;; *) echo "make cross: ARCH is one of $(CROSS_ARCHES)" >&2; exit 2 ;; esac
	@scripts/install-deps.sh --cross $(ARCH)
	cmake -S . -B build/cross-$(ARCH) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/$(ARCH)-linux-gnu.cmake \
	  -DTOMAREL_BUILD_APP=OFF -DTOMAREL_BUILD_BENCH=OFF -DTOMAREL_GTEST_SOURCE_DIR=/usr/src/googletest $(CMAKE_FLAGS)
	cmake --build build/cross-$(ARCH) -j $(JOBS)
	@echo $(CURDIR)/build/cross-$(ARCH)/src/cli/tomarel-cli

# The core tests of one cross build under qemu-user, and its tomarel-cli against the native one on
# every fixture, the BMP suite and the resize probes (tests/cross/compare-cli.sh).
test-cross-%: build
	$(MAKE) --no-print-directory cross ARCH=$*
	ctest --test-dir build/cross-$* -j $(JOBS) --output-on-failure --no-tests=error
	tests/cross/compare-cli.sh $(BUILD)/src/cli/tomarel-cli build/cross-$*/src/cli/tomarel-cli \
	  qemu-$* -L /usr/$*-linux-gnu

test-cross: $(addprefix test-cross-,$(CROSS_ARCHES))

test: test-release test-asan test-fuzz test-cross-aarch64

bench: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOMAREL_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

clean:
	rm -rf build
