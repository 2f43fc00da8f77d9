# Top-level entry: `make test` bootstraps, builds the three trees and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all test demo docs-pictures run bench dist bootstrap native asan win32 test-native test-asan test-win32 clean format fuzz install

all: native win32

bootstrap:
	@tools/bootstrap

$(BUILD)/native/CMakeCache.txt:
	cmake -S . -B $(BUILD)/native $(CMAKE_FLAGS)
$(BUILD)/asan/CMakeCache.txt:
	cmake -S . -B $(BUILD)/asan -DKIT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
$(BUILD)/win32/CMakeCache.txt:
	cmake -S . -B $(BUILD)/win32 -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake $(CMAKE_FLAGS)

native: bootstrap $(BUILD)/native/CMakeCache.txt
	cmake --build $(BUILD)/native -j $(JOBS)
asan: bootstrap $(BUILD)/asan/CMakeCache.txt
	cmake --build $(BUILD)/asan -j $(JOBS)
win32: bootstrap $(BUILD)/win32/CMakeCache.txt
	cmake --build $(BUILD)/win32 -j $(JOBS)

test: native asan win32
	@tools/run-tests $(BUILD)

test-native: native
	ctest --test-dir $(BUILD)/native -j $(JOBS) --output-on-failure
test-asan: asan
	ctest --test-dir $(BUILD)/asan -j $(JOBS) --output-on-failure
test-win32: win32
	tools/with-wine $(BUILD)/wineprefix ctest --test-dir $(BUILD)/win32 -j 6 --output-on-failure

# MORVANE downloads an example into the simulated ATmega16 and shows the result;
# the port tools watch simulated ports. Screenshots under $(BUILD)/demo/.
demo: win32
	tools/run-demo $(BUILD)

# The README's pictures under docs/, from the demo's windows.
docs-pictures: win32
	tools/docs-pictures $(BUILD)

# The benchmark report: HEX reader, engine traffic, MORVANE's CPU time and window answers,
# morvane-cli's write and read of a MEGA128.
bench: native win32
	tools/bench-report $(BUILD)

# The kit as a Windows user receives it, in two zips: $(BUILD)/dist/kq417kit-hardware.zip
# (no bridge libraries) and $(BUILD)/dist/kq417kit-simulator.zip (the stand-ins, the scenarios).
dist: win32
	tools/make-dist $(BUILD)

# MORVANE for interactive use on the simulated bridge, on the current display.
# The display is checked before anything is built.
run:
	@test -n "$$DISPLAY" || { echo "make run needs a display (DISPLAY is not set); try make demo"; exit 1; }
	$(MAKE) win32
	KIT_USE_DISPLAY=1 tools/with-wine $(BUILD)/run/wineprefix tools/wine-run $(BUILD)/win32/bin/MORVANE.exe

# The four fuzz targets side by side for FUZZ_SECONDS each on their growing corpora
# under $(BUILD)/fuzz/ (make test runs them for a fixed number of inputs instead).
FUZZ_SECONDS ?= 600
fuzz: bootstrap
	tools/fuzz-all $(BUILD) $(FUZZ_SECONDS)

# The native morvane-cli (on the simulated bridge), its manual pages in English and
# Chinese and its bash completion, where Linux distributions keep them:
# $(DESTDIR)$(PREFIX)/bin, share/man/man1, share/man/zh_CN/man1,
# share/bash-completion/completions.
PREFIX ?= /usr/local
install: native
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)/native --prefix "$(PREFIX)"

# morvane-cli's roads against their reference model for SOAK_MINUTES, seed after seed from
# SOAK_SEED (make test runs seed 417 once); each failure with the seed and run that give it back.
SOAK_MINUTES ?= 30
SOAK_SEED ?= 1000
.PHONY: soak-roads
soak-roads: native
	$(BUILD)/native/tests/cli/roads_soak --minutes $(SOAK_MINUTES) --seed $(SOAK_SEED) --jobs $(JOBS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)

# Seeded faults (engine, HEX reader, MORVANE, port tools), one at a time on a copy of the
# tree: each must make a test fail.
.PHONY: mutation-check
mutation-check: bootstrap
	tools/mutation-check $(BUILD)
