# Front door of the halcyra build. Two CMake builds sit behind it: the LPC1768 image
# (preset "firmware", cross-compiled) and everything that runs on this machine (preset
# "host": the simulated board, the emulator, the tools and the tests, which run the image),
# both with Ninja, configured and built quietly by tools/build/build.sh.
JOBS ?= $(shell nproc)
FW := build/firmware
HOST := build/host
BUILD := JOBS=$(JOBS) V=$(V) tools/build/build.sh

.PHONY: all deps firmware host test run sim vcd svg bench size lint flash clean

all: host

# The Debian packages the build needs, installed when missing (through sudo unless root).
deps:
	@tools/deps/install.sh

firmware: deps
	@$(BUILD) firmware $(FW)

host: firmware
	@$(BUILD) host $(HOST)

test: host
	ctest --preset host -j $(JOBS)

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
