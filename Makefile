# Thin front over CMake: two build trees from one source.
#   make run   build everything, make a disk, boot OVMF in QEMU on this terminal
#   make test  include layering, host tests (ASan/UBSan), fuzz smoke runs, QEMU end-to-end tests
#   make fuzz  every fuzz target built and run briefly (FUZZ_SECONDS, default 10)
#   make efi   firmware images into build/efi/
#   make host  host build (module objects, host model, tests)
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 10
BUILD := build
PKGS_BASE := cmake make g++ googletest libgtest-dev libgmock-dev
PKGS_EFI := clang lld llvm libclang-rt-14-dev
PKGS_QEMU := ovmf qemu-system-x86 mtools dosfstools gdisk python3 python3-pytest python3-pyte python3-pil

.PHONY: all run test efi host deps-efi deps-host deps-qemu host-test e2e fuzz layers clean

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

host-test: host
	@cd $(BUILD)/host && ctest --output-on-failure -j $(JOBS)

e2e: efi deps-qemu
	@/usr/bin/python3 -m pytest -q -p no:cacheprovider Tests/E2E

fuzz: deps-efi
	@cmake -S . -B $(BUILD)/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzz
	@/usr/bin/python3 Tests/Fuzz/smoke.py $(BUILD)/fuzz $(FUZZ_SECONDS)

# No #include from a lower layer of the tree to a higher one (Tools/check_layers.py).
layers:
	@/usr/bin/python3 Tools/check_layers.py

test: layers host-test fuzz e2e

# EMPTY=1: a bare machine without the demo disks and options; WINDOW=1: QEMU's window as well.
run: efi deps-qemu
	@/usr/bin/python3 Tools/qemu/run.py $(if $(EMPTY),--empty) $(if $(WINDOW),--window)

clean:
	rm -rf $(BUILD)
