# Front door: `make run` starts the program, `make test` builds and runs every test.
# Each target installs the Debian packages it needs first: scripts/install-deps.sh what building and
# running need, scripts/install-deps.sh --test also the test, fuzzing, benchmark and packaging tools.

BUILD   ?= build/release
ASAN    ?= build/asan
PACKAGE_BUILD ?= build/package
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps deps-package deps-test configure build run run-cli test test-release test-asan test-fuzz \
        test-package fuzz-long bench package clean cross test-cross

all: build

deps:
	@scripts/install-deps.sh

deps-package:
	@scripts/install-deps.sh --package

deps-test:
	@scripts/install-deps.sh --test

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

# Configured again: a build folder made before the test tools were installed has no tests yet.
test-release: deps-test
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --no-tests=error

# The same suite with AddressSanitizer and UndefinedBehaviorSanitizer; any finding fails the run.
test-asan: deps-test
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOMAREL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN) -j $(JOBS) --output-on-failure

# Each libFuzzer target side by side: BMP reader, the whole window path and INI parser for a minute,
# the PNG, JPEG, WebP and TIFF readers and the every-format run for 30 seconds.
test-fuzz: deps-test
	scripts/fuzz.sh 60

# The long run: FUZZ_SECONDS per target (default 10 minutes).
FUZZ_SECONDS ?= 600
fuzz-long: deps-test
	scripts/fuzz.sh $(FUZZ_SECONDS) $(FUZZ_SECONDS)

# Builds the package, checks it with lintian, installs it into this machine (as root), checks what
# a user gets and removes it again.
test-package: deps-test
	tests/packaging/install_test.sh

# The cores, tomarel-cli and the core tests for ARCH (aarch64 or s390x) with Debian's cross
# compiler, BMP only (no codec libraries); the last line printed is the path of that tomarel-cli,
# which runs as it is under `qemu-ARCH -L /usr/ARCH-linux-gnu PATH`.
ARCH ?= aarch64
CROSS_ARCHES = aarch64 s390x
cross:
	@case " $(CROSS_ARCHES) " in *" $(ARCH) "*) ;; *) echo "make cross: ARCH is one of $(CROSS_ARCHES)" >&2; exit 2 ;; esac
	@scripts/install-deps.sh --cross $(ARCH)
	cmake -S . -B build/cross-$(ARCH) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/$(ARCH)-linux-gnu.cmake \
	  -DTOMAREL_BUILD_APP=OFF -DTOMAREL_BUILD_BENCH=OFF -DTOMAREL_WITH_CODECS=OFF \
	  -DTOMAREL_GTEST_SOURCE_DIR=/usr/src/googletest $(CMAKE_FLAGS)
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

test: test-release test-asan test-fuzz test-package test-cross-aarch64

# The Debian package tomarel_VERSION_ARCH.deb, from a build of its own with Debian's compiler and
# hardening flags; the last line printed is its path. The Python module is not packaged (yet), so
# the package is the same whether or not python3-dev and pybind11-dev are on the machine.
package: export DEB_BUILD_MAINT_OPTIONS = hardening=+all
package: deps-package
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTOMAREL_BUILD_PYTHON=OFF \
	  -DCMAKE_STRIP=$(CURDIR)/cmake/strip.sh \
	  "-DCMAKE_CXX_FLAGS=$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$$(dpkg-buildflags --get LDFLAGS)" $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	@cd $(PACKAGE_BUILD) && rm -f tomarel_*.deb && cpack -G DEB > cpack.log || { cat cpack.log; exit 1; }
	@cat $(PACKAGE_BUILD)/cpack.log
	@sed -n 's/^CPack: - package: \(.*\) generated\.$$/\1/p' $(PACKAGE_BUILD)/cpack.log

bench: deps-test
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOMAREL_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

clean:
	rm -rf build
