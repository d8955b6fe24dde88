# make run     – install what is missing, build, and start the desktop program (its data service on SQLite)
# make run-api – the same, but the data service on its own (no display needed)
# make test  – install what is missing, build with AddressSanitizer + UBSan, run every suite
# make bench – release build and the benchmarks
# make package – release build and its Debian package build/vamor_<version>_amd64.deb
BUILD       ?= build
TEST_BUILD  ?= build-test
BENCH_BUILD ?= build-bench
JOBS        ?= $(shell nproc)

.PHONY: deps build run run-api test bench package clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAMOR_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ]; then echo "make run: no display (DISPLAY is empty); the desktop program needs one. To start only the data service: make run-api"; exit 1; fi
	VAMOR_DB_MODE=$${VAMOR_DB_MODE:-sqlite} ./$(BUILD)/vamor

run-api: build
	VAMOR_DB_MODE=$${VAMOR_DB_MODE:-sqlite} ./$(BUILD)/vamor-api

test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVAMOR_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAMOR_BENCH=ON -DVAMOR_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	$(BENCH_BUILD)/bench/bench_adapt_sql
	$(BENCH_BUILD)/bench/bench_seal
	@if [ -x bench/load_api.sh ] && [ -x $(BENCH_BUILD)/vamor-api ]; then bash bench/load_api.sh $(BENCH_BUILD)/vamor-api; fi

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(BENCH_BUILD)
