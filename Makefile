# The README's two commands. Both install what is missing, configure and build. The tests run
# the optimised build that users run, with the address and undefined-behaviour sanitizers.
JOBS ?= $(shell nproc)
RUN_BUILD ?= build/release
TEST_BUILD ?= build/test
PLAIN_TEST_BUILD ?= build/test-plain
CMAKE_COMMON = -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_DIR ?= $(HOME)/.cache/ccache

.PHONY: deps run build test bench clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(RUN_BUILD) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(RUN_BUILD) -j $(JOBS)

run: build
	$(RUN_BUILD)/bin/halvix

# The sanitizers change the generated code, so the suite also runs on the plain optimised build,
# the code `make run` builds; PLAIN_TESTS=no leaves that second build out. The sanitizer build
# also compiles the benchmarks (never run here), so a change that breaks one fails `make test`.
PLAIN_TESTS ?= yes
test: deps
	cmake -S . -B $(TEST_BUILD) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVIX_SANITIZE=ON -DHALVIX_TESTS=ON -DHALVIX_BENCH=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	scripts/run-tests $(TEST_BUILD) $(JOBS)
ifeq ($(PLAIN_TESTS),yes)
	cmake -S . -B $(PLAIN_TEST_BUILD) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVIX_TESTS=ON
	cmake --build $(PLAIN_TEST_BUILD) -j $(JOBS)
	scripts/run-tests $(PLAIN_TEST_BUILD) $(JOBS)
endif

# The program, its libraries, assets, desktop entry, icons and AppStream metadata under PREFIX,
# below DESTDIR when given (make install PREFIX=/opt/halvix, make install DESTDIR=/tmp/stage).
.PHONY: install package
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(RUN_BUILD) --prefix "$(PREFIX)"

# The Debian package, from the same install rules, in $(RUN_BUILD).
package: build
	cd $(RUN_BUILD) && cpack -G DEB

bench: deps
	cmake -S . -B build/bench $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DHALVIX_BENCH=ON
	cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build
