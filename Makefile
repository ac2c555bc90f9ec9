# Front door of the halcyra build. Two CMake builds sit behind it: the LPC1768 image
# (preset "firmware", cross-compiled) and everything that runs on this machine (preset
# "host": the simulated board, the emulator, the tools and the tests, which run the image).
JOBS ?= $(shell nproc)
FW := build/firmware
HOST := build/host

.PHONY: all deps firmware host test sanitize fuzz run sim vcd svg bench size lint flash clean

all: host

# The Debian packages the build needs, installed when missing (through sudo unless root).
deps:
	@tools/deps/install.sh

firmware: deps
	@test -f $(FW)/CMakeCache.txt || cmake --preset firmware
	cmake --build --preset firmware -j $(JOBS)

host: firmware
	@test -f $(HOST)/CMakeCache.txt || cmake --preset host
	cmake --build --preset host -j $(JOBS)

test: host
	ctest --preset host -j $(JOBS)

# The host tree and all its tests again under AddressSanitizer and UndefinedBehaviorSanitizer
# (build/sanitize); the tests run the images of build/firmware.
SAN := build/sanitize
sanitize: firmware
	@test -f $(SAN)/CMakeCache.txt || cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# The fuzz targets (clang, libFuzzer; build/fuzz), each run FUZZ_SECONDS from its seeds.
# Findings are kept in build/fuzz/findings/<target>/; a new one fails the run.
FUZZ_SECONDS ?= 60
fuzz: deps
	@tools/deps/install.sh --fuzz
	@test -f build/fuzz/CMakeCache.txt || cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	tools/fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

IMAGE := $(FW)/halcyra.elf
EMU := $(HOST)/emu/halcyra-emu

# The real image in the emulator, paced to the wall clock, the LED live in the terminal for
# one cycle. ARGS adds options, e.g. make run ARGS=--forever
run: host
	$(EMU) $(IMAGE) --live --speed 1 $(ARGS)

# The same application on the simulated board, with the same view.
sim: host
	$(HOST)/src/halcyra-sim --live --speed 1 $(ARGS)

# The pin waveforms of one cycle, for GTKWave or PulseView.
vcd: host
	$(EMU) $(IMAGE) --vcd build/halcyra.vcd --quiet
	@echo "wrote build/halcyra.vcd"

# The picture of one cycle in the README, drawn from the real image.
svg: host
	$(EMU) $(IMAGE) --svg docs/cycle.svg --quiet
	@echo "wrote docs/cycle.svg"

# Emulated seconds per wall second over ten cycles, and a soak of 100 cycles.
bench: host
	$(HOST)/emu/bench/halcyra-emu-bench

# Flash and RAM of the image, and the deepest call chain's stack from the compiler's
# call graphs.
size: host
	@cat $(FW)/halcyra.size
	@$(HOST)/tools/stackdepth/stackdepth Reset_Handler $$(find $(FW)/src $(FW)/platform -name '*.ci')

# clang-tidy and cppcheck on our own sources (firmware, simulated board, emulator, tools).
lint: host
	@tools/deps/install.sh --lint
	tools/lint/run-lint.sh $(HOST) $(FW)

# Copies the image onto the board's USB drive: make flash DRIVE=/media/$$USER/MBED
flash: firmware
	@test -n "$(DRIVE)" || { echo "usage: make flash DRIVE=<mount point of the board's drive>" >&2; exit 2; }
	tools/flash/flash.sh $(FW)/halcyra.bin "$(DRIVE)"

clean:
	rm -rf build
