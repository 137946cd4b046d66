# quillet: the README's two commands are `make demo` and `make test`.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
CMAKE_FLAGS ?=
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 60

PEER_RUNS  ?= 11

.PHONY: all deps configure build demo test bench bench-peers sanitize format format-check install install-check-shared docs fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	cd examples && ../$(BUILD)/driver/quillet

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=ON -DQUILLET_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@scripts/run-benchmarks $(BENCH_BUILD)

# quillet against libharu, cairo and PoDoFo on the same page-writing workload. Needs the
# packages of `scripts/install-deps --bench`; nothing else depends on them.
PEERS_DIR = $(BENCH_BUILD)/peers
bench-peers:
	@scripts/install-deps --bench
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target bench_peers
	@mkdir -p $(PEERS_DIR)
	gcc -O2 -o $(PEERS_DIR)/haru_text bench/peers/haru_text.c -lhpdf
	gcc -O2 -o $(PEERS_DIR)/cairo_text bench/peers/cairo_text.c $$(pkg-config --cflags --libs cairo)
	g++ -O2 -o $(PEERS_DIR)/podofo_text bench/peers/podofo_text.cpp -lpodofo
	@bench/peers/run-peers --quillet $(BENCH_BUILD)/bench/peers/bench_peers --peers $(PEERS_DIR) --runs $(PEER_RUNS)

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_FUZZ=ON -DQUILLET_TESTS=OFF -DQUILLET_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null)

format:
	clang-format -i $(FORMAT_FILES)

format-check:
	clang-format --dry-run -Werror $(FORMAT_FILES)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The API reference of the installed headers (Doxygen), with no warning.
DOCS_BUILD ?= build-docs
DOCS_DIRS = platform package pdf template
docs: configure
	@mkdir -p $(DOCS_BUILD)
	QUILLET_DOCS_OUT=$(DOCS_BUILD) QUILLET_DOCS_ROOT=$(CURDIR) \
	  QUILLET_DOCS_INPUT="$(addprefix $(CURDIR)/,$(DOCS_DIRS)) $(CURDIR)/$(BUILD)/generated" doxygen docs/Doxyfile
	@echo "API reference: $(DOCS_BUILD)/html/index.html"

# The libraries built shared (with a SONAME), installed, and used by another project
# through find_package and pkg-config.
SHARED_BUILD ?= build-shared
install-check-shared: deps
	@cmake -S . -B $(SHARED_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON -DQUILLET_TESTS=OFF -DQUILLET_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SHARED_BUILD) -j $(JOBS)
	@scripts/make-test-fonts $(SHARED_BUILD)/test-fonts >/dev/null
	FONTCONFIG_FILE=$(CURDIR)/$(SHARED_BUILD)/test-fonts/fonts.conf scripts/check-install $(SHARED_BUILD) $(CURDIR)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(SHARED_BUILD)
