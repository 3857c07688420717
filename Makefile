# Thin front over CMake: two build trees from one source.
#   make run        build everything, make a disk, boot OVMF in QEMU on this terminal
#   make test       every phase CI runs, one line each with its time (Tools/phase.sh)
#   make host-test  the inner loop: host build and host tests, without the whole-program runs
#   make fuzz       every fuzz target built and run briefly (FUZZ_SECONDS, default 10)
#   make efi        firmware images into build/efi/
#   make host       host build (module objects, host model, tests)
#   make bench      the menus' benchmarks, one table in build/bench/table.md (not part of make test)
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 10
BUILD := build
PKGS_BASE := cmake make g++ googletest libgtest-dev libgmock-dev
PKGS_EFI := clang lld llvm libclang-rt-14-dev
PKGS_QEMU := ovmf qemu-system-x86 mtools dosfstools gdisk xorriso python3 python3-pytest python3-pyte python3-pil
PKGS_BENCH := valgrind

# cmake --build runs make below this one, which would announce every directory it enters.
MAKEFLAGS += --no-print-directory

CTEST := env -C $(BUILD)/host ctest --output-on-failure -j $(JOBS)
PYTEST := /usr/bin/python3 -m pytest -v --durations=10 -p no:cacheprovider
PHASE := BUILD=$(BUILD) Tools/phase.sh

.PHONY: all run test efi host deps-efi deps-host deps-qemu host-test whole-program e2e fuzz fuzz-build layers screenshots bench clean bench-sync

all: efi host

deps-efi:
	@Tools/deps.sh $(PKGS_BASE) $(PKGS_EFI)
deps-host:
	@Tools/deps.sh $(PKGS_BASE) $(PKGS_EFI)
deps-qemu:
	@Tools/deps.sh $(PKGS_QEMU)

efi: deps-efi
	@cmake -S . -B $(BUILD)/fw -DCMAKE_TOOLCHAIN_FILE=Tools/cmake/EfiToolchain.cmake -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build $(BUILD)/fw -j $(JOBS)

host: deps-host
	@cmake -S . -B $(BUILD)/host -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(BUILD)/host -j $(JOBS)

# Every test program run whole, as one process (label WholeProgram): slow, so only in `make test`.
host-test: host
	@$(CTEST) -LE WholeProgram
whole-program: host
	@$(CTEST) -L WholeProgram

e2e: efi deps-qemu
	@$(PYTEST) Tests/E2E

fuzz-build: deps-efi
	@cmake -S . -B $(BUILD)/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzz
fuzz: fuzz-build
	@/usr/bin/python3 Tests/Fuzz/smoke.py $(BUILD)/fuzz $(FUZZ_SECONDS)

# The boot-option synchronisation's cost for 10, 100 and 500 devices and options.
bench-sync: host
	@Tools/bench_sync.sh $(BUILD)

# No #include from a lower layer of the tree to a higher one (Tools/check_layers.py).
layers:
	@/usr/bin/python3 Tools/check_layers.py

# Builds are quiet (their output in build/logs/, shown when they fail); tests show every case.
test: deps-host deps-qemu
	@$(PHASE) --reset
	@$(PHASE) --quiet layers /usr/bin/python3 Tools/check_layers.py
	@$(PHASE) --quiet "host build" $(MAKE) host
	@$(PHASE) "host tests" $(CTEST) -LE WholeProgram
	@$(PHASE) "whole programs" $(CTEST) -L WholeProgram
	@$(PHASE) --quiet "fuzz build" $(MAKE) fuzz-build
	@$(PHASE) fuzz /usr/bin/python3 Tests/Fuzz/smoke.py $(BUILD)/fuzz $(FUZZ_SECONDS)
	@$(PHASE) --quiet "firmware build" $(MAKE) efi
	@$(PHASE) e2e $(PYTEST) Tests/E2E
	@$(PHASE) --summary

# EMPTY=1: a bare machine without the demo disks and options; WINDOW=1: QEMU's window as well.
run: efi deps-qemu
	@/usr/bin/python3 Tools/qemu/run.py $(if $(EMPTY),--empty) $(if $(WINDOW),--window)

# Pictures of the demo machine's screens into docs/screens/ (not part of make test).
screenshots: efi deps-qemu
	@/usr/bin/python3 Tools/qemu/screenshots.py

# Host and OVMF benchmarks of the menus (Tools/bench.py), then the synchronisation's;
# figures only, never a verdict.
bench: efi deps-qemu host
	@Tools/deps.sh $(PKGS_BENCH)
	@/usr/bin/python3 Tools/bench.py
	@Tools/bench_sync.sh $(BUILD)

clean:
	rm -rf $(BUILD)
