# Front door: `make run` starts the program, `make test` builds and runs every test.
# Each target installs the Debian packages it needs first (scripts/install-deps.sh).

BUILD   ?= build/release
ASAN    ?= build/asan
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run run-cli test test-release test-asan test-fuzz fuzz-long bench clean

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

# Each libFuzzer target side by side: BMP reader, the whole window path and INI parser for a minute,
# the PNG, JPEG, WebP and TIFF readers and the every-format run for 30 seconds.
test-fuzz: deps
	scripts/fuzz.sh 60

# The long run: FUZZ_SECONDS per target (default 10 minutes).
FUZZ_SECONDS ?= 600
fuzz-long: deps
	scripts/fuzz.sh $(FUZZ_SECONDS) $(FUZZ_SECONDS)

test: test-release test-asan test-fuzz

bench: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOMAREL_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

clean:
	rm -rf build
