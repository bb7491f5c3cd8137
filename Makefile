# Front door. Everything real lives in CMake; these targets only configure, build and run.
JOBS ?= 2
BUILD ?= build
BUILD_SAN ?= build-sanitize
BUILD_TSAN ?= build-tsan
CMAKE_FLAGS ?=

PREFIX ?= /usr/local

# Fuzzing: clang and libFuzzer, a build directory of its own, FUZZ_SECONDS per harness.
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_HARNESSES ?=

.PHONY: all build test test-sanitize test-tsan demo bench install clean fuzz format format-check

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-sanitize:
	cmake -S . -B $(BUILD_SAN) -DAVF_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(BUILD_SAN) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD_SAN) --output-on-failure -j$(JOBS)

# ThreadSanitizer over the tests that run the library on several threads at once (named Threads*);
# only their program and the libraries are built.
test-tsan:
	cmake -S . -B $(BUILD_TSAN) -DAVF_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_TSAN) -j$(JOBS) --target threads_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(BUILD_TSAN) --output-on-failure -j$(JOBS) -R '^Threads'

demo: build
	bash tools/demo.sh $(BUILD)

bench: build
	bash bench/run $(BUILD)

fuzz:
	CC=clang CXX=clang++ cmake -S fuzz -B $(BUILD_FUZZ) -DAVF_FUZZ=ON
	cmake --build $(BUILD_FUZZ) -j$(JOBS)
	bash fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS) $(FUZZ_HARNESSES)

# The one style of the tree (.clang-format): every C++ file git knows of.
CLANG_FORMAT ?= clang-format
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')

format:
	$(CLANG_FORMAT) -i $(FORMAT_FILES)

format-check:
	$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_FILES)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_TSAN)
