# Front door of the halcyra build. Two CMake builds (Ninja) sit behind it: the LPC1768 image
# (preset "firmware", cross-compiled) and everything that runs on this machine (preset
# "host": the simulated board, the emulator, the tools and the tests, which run the image).
# `make help` lists the targets and variables from the "## " line above each.

## parallel jobs of the build and the tests (default: the number of cores)
JOBS ?= $(shell nproc)
## pace of make run, make sim, make debug and make debug-server, times real time
## (0: as fast as it goes)
SPEED ?= 1
## more options for the program of make run, sim, debug, debug-server and bench,
## e.g. ARGS=--forever
ARGS ?=
## where make install puts the programs (bin/), the image, the SVD and the GTKWave view
## (share/halcyra/) and the docs (share/doc/halcyra/); make uninstall takes them away
PREFIX ?= /usr/local
## make monitor's serial port: the board's, or the pseudo-terminal the emulator prints
PORT ?= /dev/ttyACM0
## make debug-server's TCP port on 127.0.0.1 (make debug takes a free one)
GDB_PORT ?= 3333
## make flash's target: the mount point of the board's USB drive
DRIVE ?=
## make flash-swd's probe by serial number, when more than one is plugged in
SERIAL ?=
## 1 lets make flash and make flash-swd write an image that sets code read protection
ALLOW_CRP ?=
## 1 shows every compiler command line and the images' link reports
V ?=
## seconds make fuzz runs each fuzz target
FUZZ_SECONDS ?= 60
## make vcd's time unit: 1ps (every edge exact), 1ns, 10ns or 1us (what sigrok and
## PulseView read at once)
VCD_TIMESCALE ?= 1ps

FW := build/firmware
HOST := build/host
IMAGE := $(FW)/halcyra.elf
EMU := $(HOST)/emu/halcyra-emu
SIM := $(HOST)/src/halcyra-sim
BUILD := JOBS=$(JOBS) V=$(V) tools/build/build.sh

# Ctrl-C (130) and a reader closing the pipe (141) end a live run well, not as make's error;
# the pause lets GNU make 4.3's SIGINT handler find the recipe still running, or it exits 2.
interruptible = trap : INT; $(1) || { s=$$?; [ $$s -ne 130 ] || sleep 0.5; \
	[ $$s -eq 130 ] || [ $$s -eq 141 ] || exit $$s; }

.PHONY: all help deps firmware host test sanitize fuzz run sim debug debug-server svd vcd wave \
	svg bench bench-readme size lint install uninstall monitor flash flash-swd clean

## the image and everything for the host (the default)
all: host

## this list of targets and variables
help:
	@awk -f tools/build/help.awk $(firstword $(MAKEFILE_LIST))

## the Debian packages the build needs, installed if missing (through sudo unless
## root)
deps:
	@tools/deps/install.sh

## the LPC1768 image and the fixture images, in build/firmware
firmware: deps
	@$(BUILD) firmware $(FW)

## the simulated board, emulator, tools and tests, in build/host
host: firmware
	@$(BUILD) host $(HOST)

# CTest's JUnit XML (one suite, empty failure messages) made into a CI system's: a suite a
# test suite, each failure's message (tools/build/junit.cpp). The tests' status is make's.
junit = s=0; $(1) --output-junit $(abspath $(2))/ctest-junit.xml || s=$$?; \
	$(2)/tools/build/junit $(2)/ctest-junit.xml $(2)/junit.xml || s=1; exit $$s

## build everything and run all tests (CTest); the results also as JUnit's XML,
## build/host/junit.xml
test: host
	@$(call junit,ctest --preset host -j $(JOBS),$(HOST))

## the host tree and all its tests again under AddressSanitizer and
## UndefinedBehaviorSanitizer; JUnit's XML in build/sanitize/junit.xml
sanitize: firmware
	@$(BUILD) sanitize build/sanitize
	@$(call junit,ctest --preset sanitize -j $(JOBS),build/sanitize)

## the fuzz targets (clang, libFuzzer) for FUZZ_SECONDS each; a new finding fails
## the run
fuzz: deps
	@tools/deps/install.sh --fuzz
	@$(BUILD) fuzz build/fuzz
	@tools/fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

## one cycle of the real image in the emulator, the LED live in the terminal, at
## SPEED
run: host
	@$(call interruptible,$(EMU) $(IMAGE) --live --speed $(SPEED) $(ARGS))

## one cycle on the simulated board, with the same view
sim: host
	@$(call interruptible,$(SIM) --live --speed $(SPEED) $(ARGS))

## the real image in the emulator under gdb-multiarch, stopped at Reset_Handler; it runs
## at SPEED while GDB lets it
debug: host
	@$(call interruptible,tools/gdb/debug.sh $(EMU) $(IMAGE) --speed $(SPEED) $(ARGS))

# Only a plain number reaches the shell as a port. PORT is make monitor's serial port: a
# number there was meant for the debug server.
digits = $(if $(filter 1,$(words $(1))),$(if $(strip $(subst 0,,$(subst 1,,$(subst 2,,$(subst 3,,\
	$(subst 4,,$(subst 5,,$(subst 6,,$(subst 7,,$(subst 8,,$(subst 9,,$(1)))))))))))),,yes))

## the real image in the emulator at SPEED, waiting for a debugger on
## 127.0.0.1:GDB_PORT, e.g. VS Code's cortex-debug
debug-server: host
	@$(if $(call digits,$(GDB_PORT)),,$(error make debug-server: GDB_PORT must be a TCP port number, not '$(GDB_PORT)'))
	@$(if $(call digits,$(PORT)),$(error make debug-server: PORT=$(PORT) is make monitor's serial port; the debug server's port is GDB_PORT=$(PORT)))
	@$(call interruptible,$(EMU) $(IMAGE) --gdb $(GDB_PORT) --speed $(SPEED) $(ARGS))

## the register description of the emulator's peripherals for debuggers,
## build/halcyra.svd (cortex-debug's svdFile)
svd: host
	@$(HOST)/tools/svd/halcyra-svd build/halcyra.svd
	@xmllint --noout build/halcyra.svd || { rm -f build/halcyra.svd; exit 1; }
	@echo "wrote build/halcyra.svd"

VCD := build/halcyra.vcd
GTKW := build/halcyra.gtkw
GTKWAVE := gtkwave

## the pin waveforms of one cycle, build/halcyra.vcd (sigrok, PulseView), and
## GTKWave's view of it, build/halcyra.gtkw
vcd: host
	@$(if $(and $(filter 1,$(words $(VCD_TIMESCALE))),$(filter 1ps 1ns 10ns 1us,$(VCD_TIMESCALE))),,\
		$(error make vcd: VCD_TIMESCALE must be one of 1ps 1ns 10ns 1us, not '$(VCD_TIMESCALE)'))
	@$(EMU) $(IMAGE) --vcd $(VCD) --vcd-timescale $(VCD_TIMESCALE) --gtkw $(GTKW) --quiet
	@echo "wrote $(VCD) and $(GTKW)"

## make vcd, then the waveform in GTKWave (installed if missing): the LED's pins by
## colour, one cycle
wave: vcd
	@tools/deps/install.sh --wave
	@$(GTKWAVE) $(VCD) $(GTKW)

## the README's picture of one cycle, docs/cycle.svg, drawn from the real image
svg: host
	@$(EMU) $(IMAGE) --svg docs/cycle.svg --quiet
	@echo "wrote docs/cycle.svg"

BENCH := $(HOST)/emu/bench/halcyra-emu-bench
BENCH_TABLE := build/bench.md
README := README.md

## halcyra-emu-bench, about two minutes in all, its progress shown: the speed over 100
## cycles (a tenth of a second), a soak of 24 virtual hours (some seconds), the peak memory
## over a virtual hour and over 30 virtual days (most of the time), where the time goes;
## printed, and as a table in build/bench.md
bench: host
	@rm -f $(BENCH_TABLE)
	@$(BENCH) --table $(BENCH_TABLE) $(ARGS)
	@echo && cat $(BENCH_TABLE) && echo "wrote $(BENCH_TABLE)"

## make bench, then its table copied into README.md's figures (README.md changes)
bench-readme: bench
	@awk -v table=$(BENCH_TABLE) -f tools/build/readme_table.awk $(README) >$(README).new && \
		mv $(README).new $(README) || { rm -f $(README).new; exit 1; }
	@echo "copied $(BENCH_TABLE) into $(README)"

## flash and RAM of the image, and the stack of the deepest call chain
size: host
	@cat $(FW)/halcyra.size
	@$(HOST)/tools/stackdepth/stackdepth Reset_Handler $$(find $(FW)/src $(FW)/platform -name '*.ci')

## clang-format, the emulator's layers and the chip's facts in their homes,
## clang-tidy, clangd and cppcheck on our own sources
lint: host
	@tools/deps/install.sh --lint
	@tools/lint/run-lint.sh $(HOST) $(FW)

## the programs into PREFIX/bin; the image, the SVD, one cycle's VCD and its GTKWave
## view into PREFIX/share/halcyra; the docs into PREFIX/share/doc/halcyra
install: host
	@cmake --install $(FW) --prefix "$(abspath $(PREFIX))"
	@cmake --install $(HOST) --prefix "$(abspath $(PREFIX))"

## what make install put under PREFIX (and DESTDIR), taken away again
uninstall: host
	@tools/build/uninstall.sh "$(DESTDIR)$(abspath $(PREFIX))" $(FW) $(HOST)

## a serial terminal on PORT at 9600 8N1 (picocom; Ctrl-A Ctrl-X leaves)
monitor: deps
	@tools/serial/monitor.sh "$(PORT)"

## the image onto the board's USB drive (DRIVE=/media/$USER/MBED)
flash: firmware
	@test -n "$(DRIVE)" || { echo "usage: make flash DRIVE=<mount point of the board's drive>" >&2; exit 2; }
	@tools/flash/flash.sh $(if $(filter 1,$(ALLOW_CRP)),--allow-crp) $(FW)/halcyra.bin "$(DRIVE)"

## the image onto the board over SWD (OpenOCD, CMSIS-DAP), verified, then reset
flash-swd: firmware
	@tools/openocd/flash-swd.sh $(if $(SERIAL),--serial "$(SERIAL)") $(if $(filter 1,$(ALLOW_CRP)),--allow-crp) \
		$(FW)/halcyra.bin

## remove build/
clean:
	rm -rf build
