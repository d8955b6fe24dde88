# make run     – install what is missing, build, and start the desktop program (its data service on SQLite)
# make run-api – the same, but the data service on its own (no display needed)
# make test  – install what is missing, build with AddressSanitizer + UBSan, run every suite
# make bench – the release build with the benchmarks, and the benchmarks
# make package – release build and its Debian package build/vamor_<version>_amd64.deb
# Warnings stop `make test` and CI (WERROR=ON) but never a user's release build.
BUILD       ?= build
TEST_BUILD  ?= build-test
JOBS        ?= $(shell nproc)
WERROR      ?= OFF
BENCH       ?= OFF

.PHONY: deps build run run-api test bench package clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAMOR_TESTS=OFF \
	  -DVAMOR_WERROR=$(WERROR) -DVAMOR_BENCH=$(BENCH)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ]; then echo "make run: no display (DISPLAY is empty); the desktop program needs one. To start only the data service: make run-api"; exit 1; fi
	VAMOR_DB_MODE=$${VAMOR_DB_MODE:-sqlite} ./$(BUILD)/vamor

run-api: build
	VAMOR_DB_MODE=$${VAMOR_DB_MODE:-sqlite} ./$(BUILD)/vamor-api

test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVAMOR_SANITIZE=ON -DVAMOR_WERROR=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

# The benchmarks measure what a user runs: the release build, with the benchmark programs added.
bench:
	$(MAKE) build BENCH=ON
	$(BUILD)/bench/bench_adapt_sql
	$(BUILD)/bench/bench_seal
	@if [ -x bench/load_api.sh ] && [ -x $(BUILD)/vamor-api ]; then bash bench/load_api.sh $(BUILD)/vamor-api; fi

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(TEST_BUILD)
