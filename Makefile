# Tavrin: `make run` and `make test` do all the set-up on a fresh Debian 12 machine.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test clean bench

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

clean:
	@rm -rf $(BUILD_DIR)
