# The two set-up commands: `make demo` and `make test`. Both install missing
# system packages first (scripts/bootstrap.sh), then configure and build.

BUILD_DIR := build
JOBS := $(shell nproc 2>/dev/null || echo 2)
DEMO_DIR := $(BUILD_DIR)/demo

.PHONY: all deps build test demo bench bench-bounds clean

all: build

deps:
	@scripts/bootstrap.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUGSEAL_WERROR=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Packs the sample plug-in with a developer key made on first use, then
# verifies the package.
demo: build
	@mkdir -p $(DEMO_DIR)
	@test -f $(DEMO_DIR)/dev-key.pem || $(BUILD_DIR)/plugseal keygen -out $(DEMO_DIR)/dev-key.pem
	@$(BUILD_DIR)/plugseal pack -dir examples/hello-plugin -key $(DEMO_DIR)/dev-key.pem \
		-out $(DEMO_DIR)/hello-plugin.crx
	@$(BUILD_DIR)/crxverify -archive $(DEMO_DIR)/hello-plugin.crx

# Benchmarks against the single-threaded floor; writes bench/results.md.
bench: build
	@scripts/bootstrap.sh bench
	@cmake -S . -B $(BUILD_DIR) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target bench_floor
	@python3 bench/run.py

# Hostile and huge inputs (deep manifest, huge header, garbage key, 200,000
# files, a 4.5 GiB file); writes bench/bounds.md.
bench-bounds: build
	@scripts/bootstrap.sh bench
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target bench_header_bounds
	@python3 bench/bounds.py

clean:
	@rm -rf $(BUILD_DIR)
