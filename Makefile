# Front door of the halcyra build. Two CMake builds sit behind it: the LPC1768 image
# (preset "firmware", cross-compiled) and everything that runs on this machine (preset
# "host": the simulated board, the emulator, the tools and the tests, which run the image).
JOBS ?= $(shell nproc)
FW := build/firmware
HOST := build/host

.PHONY: all firmware host test run sim size lint flash clean

all: host

firmware:
	@test -f $(FW)/CMakeCache.txt || cmake --preset firmware
	cmake --build --preset firmware -j $(JOBS)

host: firmware
	@test -f $(HOST)/CMakeCache.txt || cmake --preset host
	cmake --build --preset host -j $(JOBS)

test: host
	ctest --preset host -j $(JOBS)

# One cycle of the application on the simulated board, a line per step.
run sim: host
	$(HOST)/src/halcyra-sim --cycles 1 --steps

# Flash and RAM of the image, and the deepest call chain's stack from the compiler's
# call graphs.
size: host
	@cat $(FW)/halcyra.size
	@$(HOST)/tools/stackdepth/stackdepth Reset_Handler $$(find $(FW)/src $(FW)/platform -name '*.ci')

# clang-tidy and cppcheck on our own sources (firmware, simulated board, emulator, tools).
lint: host
	tools/lint/run-lint.sh $(HOST) $(FW)

# Copies the image onto the board's USB drive: make flash DRIVE=/media/$$USER/MBED
flash: firmware
	@test -n "$(DRIVE)" || { echo "usage: make flash DRIVE=<mount point of the board's drive>" >&2; exit 2; }
	tools/flash/flash.sh $(FW)/halcyra.bin "$(DRIVE)"

clean:
	rm -rf build
