# Tavrin: `make run` and `make test` do all the set-up on a fresh Debian 12 machine.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test clean bench check-threads test-asan fuzz

deps:
	@bash scripts/install-deps.sh

configure: deps
	@test -f $(BUILD_DIR)/build.ninja || cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@bash scripts/build-frontend.sh

run: build
	@$(BUILD_DIR)/launcher/tavrin

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900
	@BUILD_DIR=$(BUILD_DIR) bash scripts/test-frontend.sh

bench: build
	@bash bench/run.sh

# Clang's thread-safety analysis over the program's code (build-threads/); a finding fails the
# build. The shared state lives in backend/, so the executable is all that is compiled.
check-threads: deps
	@test -f build-threads/build.ninja || CXX=clang++ cmake -S . -B build-threads -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_THREAD_CHECKS=ON >/dev/null
	@cmake --build build-threads -j $(JOBS) --target tavrin

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), built with
# g++ (its sanitizer runtimes come with it).
test-asan: deps
	@test -f build-asan/build.ninja || cmake -S . -B build-asan -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800

# libFuzzer targets (clang, ASan, UBSan) in their own tree, never part of `make test`.
FUZZ_DIR ?= build-fuzz
FUZZ_TIME ?= 900
fuzz: deps
	@test -f $(FUZZ_DIR)/build.ninja || CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target http_fuzzer image_fuzzer pldx_fuzzer dxf_fuzzer
	@bash scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_TIME)

clean:
	@rm -rf $(BUILD_DIR) build-threads build-asan
