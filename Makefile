# Set-up and everyday commands. `make test` on a fresh Debian machine installs
# what is missing, then builds and runs every test in every preset.
# In CI (CI set) the ci presets build the same with warnings as errors.
PRESETS := $(if $(CI),ci ci-asan ci-ppc,host asan ppc)
FUZZ_PRESET := $(if $(CI),ci-fuzz,fuzz)
# The demo needs only a compiler, cmake and iproute2 (for --netns), and
# libasound2-dev for the simulator's sound card backend (hw --alsa; no sound
# card is needed to build or test it, and the simulator builds without it); the
# package needs the cross compiler (no emulator: the stock settings images
# and the manual pages are kept in dist/); the tests need everything, with lintian
# for the package's test, tshark for the dissector's and systemd-analyze
# (systemd) for the unit's.
DEMO_PACKAGES := cmake g++ make iproute2 libasound2-dev
PACKAGE_PACKAGES := cmake g++ make g++-powerpc-linux-gnu
# The comparison with a GStreamer RTP pipeline builds in the bench preset (so
# it needs Google Benchmark and zlib to configure) and runs gst-launch-1.0
# (tools) with the elements of plugins-base and plugins-good.
BENCH_PEER_PACKAGES := $(DEMO_PACKAGES) libbenchmark-dev zlib1g-dev gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
# The timing benchmark's spoofer is a line of Python; its load, coreutils' timeout.
BENCH_TIMING_PACKAGES := $(DEMO_PACKAGES) python3 coreutils
BENCH_PC_UNIT_PACKAGES := $(DEMO_PACKAGES) pulseaudio libasound2-plugins
# The system test builds a PowerPC kernel from Debian's source (bc, flex,
# bison, libssl-dev for its build), the ppc preset's programs (googletest's
# sources, qemu-user-static named by its toolchain file), an initramfs
# (cpio) and a disk (e2fsprogs), and boots them in qemu-system-ppc.
SYSTEM_PACKAGES := cmake g++ make g++-powerpc-linux-gnu qemu-user-static googletest qemu-system-ppc linux-source-6.1 bc flex bison cpio libssl-dev e2fsprogs xz-utils
PACKAGES := $(DEMO_PACKAGES) googletest libgtest-dev libbenchmark-dev g++-powerpc-linux-gnu qemu-user-static zlib1g-dev clang libclang-rt-dev lintian tshark systemd
JOBS ?= $(shell nproc)

# A bare `make` lists the targets: `make test` runs for about 25 minutes and
# installs packages, so it is asked for by name (as CI does).
.DEFAULT_GOAL := help

.PHONY: release-tag help test test-system deps deps-system deps-demo deps-package deps-bench-peer deps-bench-timing deps-bench-pc-unit deps-format build-% test-% demo package bench bench-network bench-network-peer bench-peer bench-fanout bench-timing bench-pc-unit fuzz clean man stock format format-check

test: deps
	@set -e; for p in $(PRESETS); do $(MAKE) --no-print-directory test-$$p; done
	@$(MAKE) --no-print-directory fuzz

# What each target does; a bare `make` prints this list.
help:
	@echo "make                this list (as make help)"
	@echo "make test           install what is missing, build and run every test in every preset ($(PRESETS)) and the fuzzers"
	@echo "make demo           build the simulator alone (build/demo/boardsim) and run a 10-second demo"
	@echo "make bench          the benchmarks (bench preset)"
	@echo "make bench-peer     the daemons against a GStreamer RTP pipeline"
	@echo "make bench-fanout   one Decoder to 1, 4, 16, 32 and 64 Encoders on two cores (root)"
	@echo "make bench-timing   the link's punctuality at the 40 ms margin"
	@echo "make bench-network  the link over the simulator's network model, both players, clocks apart (root)"
	@echo "make bench-network-peer  the daemons and GStreamer over the same network model: smallest glitch-free margin (root)"
	@echo "make bench-pc-unit  a PC unit on a clocked sound card against a simulated board, both ways (root)"
	@echo "make test-system    the board's programs on a real PowerPC kernel in emulated machines: one board, then two linked (not part of make test)"
	@echo "make fuzz           the fuzzers"
	@echo "make package        the board's .deb for powerpc (build/package)"
	@echo "make man            the manual pages in dist/man, made afresh"
	@echo "make stock          the stock settings images in dist/stock, made afresh"
	@echo "make format         format the C++ sources with clang-format (.clang-format), in place"
	@echo "make format-check   list what make format would change, and fail when it would change anything"
	@echo "make release-tag    the release step: tag the commit VERSION (annotated), after checking the changelog names it and the tree is clean"
	@echo "make clean          remove build/"
	@echo "make help           this list"

# Installs (apt-get) those of the packages named that are missing. tshark asks
# whether non-root users may capture: the answer is no, given beforehand.
define install_missing
	@missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  echo "wireshark-common wireshark-common/install-setuid boolean false" | $$SUDO debconf-set-selections; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))
deps-demo:
	$(call install_missing,$(DEMO_PACKAGES))
deps-system:
	$(call install_missing,$(SYSTEM_PACKAGES))
deps-format:
	$(call install_missing,clang-format)
deps-package:
	$(call install_missing,$(PACKAGE_PACKAGES))
deps-bench-peer:
	$(call install_missing,$(BENCH_PEER_PACKAGES))
deps-bench-timing:
	$(call install_missing,$(BENCH_TIMING_PACKAGES))
deps-bench-pc-unit:
	$(call install_missing,$(BENCH_PC_UNIT_PACKAGES))

build-%:
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

test-%: build-%
	ctest --preset $* -j $(JOBS)

# The system test (system/run.sh): builds the kernel once per configuration
# (kept in ~/.cache/talkback-system), the ppc preset's programs, and boots
# qemu's mac99 machine: SYSTEM_PARTS of one (one board), link (two boards,
# unicast and multicast) and tests (the ppc preset's test programs inside
# the machine). Every machine has a hard time limit. Builds take at most 6 jobs.
SYSTEM_PARTS ?= one link
SYSTEM_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 6 ] && n=6; echo $$n)
test-system: deps-system
	JOBS=$(SYSTEM_JOBS) sh system/run.sh $(SYSTEM_PARTS)

# Each fuzz target runs FUZZ_SECONDS from its seed corpus (kept unchanged:
# new inputs go to a scratch directory), under AddressSanitizer. `make test`
# keeps the short default; `make fuzz FUZZ_SECONDS=600` runs longer.
FUZZ_SECONDS ?= 20
FUZZ_TARGETS := env_image_fuzz env_config_fuzz env_table_image_fuzz env_names_fuzz
fuzz: deps
	cmake --preset $(FUZZ_PRESET) >/dev/null
	cmake --build --preset $(FUZZ_PRESET) -j $(JOBS)
	@set -e; for t in $(FUZZ_TARGETS); do \
	  scratch=$$(mktemp -d); \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  build/$(FUZZ_PRESET)/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -max_len=9000 -close_fd_mask=3 \
	    -artifact_prefix=build/$(FUZZ_PRESET)/ $$scratch fuzz/corpus/$${t%_fuzz} 2>build/$(FUZZ_PRESET)/$$t.log \
	    || { tail -60 build/$(FUZZ_PRESET)/$$t.log; rm -rf $$scratch; exit 1; }; \
	  tail -1 build/$(FUZZ_PRESET)/$$t.log; rm -rf $$scratch; \
	done

# The micro-benchmarks, then the link against the GStreamer pipeline twice:
# as deployed, and at normal priority with a coarse 4 ms timer slack, as on
# a kernel without high-resolution timers (real-time threads have no timer
# slack, so that run gives them none); then the link's timing.
bench: deps deps-bench-peer
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	build/bench/bench/settings_bench
	build/bench/bench/frame_codec_bench
	build/bench/bench/flash_bench
	$(MAKE) --no-print-directory bench-peer
	$(MAKE) --no-print-directory bench-peer PEER_BENCH_ARGS="$(PEER_BENCH_ARGS) --timer-slack-ms 4 --no-realtime"
	$(MAKE) --no-print-directory bench-timing

# The link's punctuality at the 40 ms margin (bench/link_timing.sh): underruns
# idle and under 8 busy loops, with and without real-time priority, frames
# lost under a 50,000-a-second flood, and the recovery after stalls, each
# beside the machine's own wake-up latency. TIMING_RUNS runs of
# TIMING_SECONDS s each; TIMING_PARTS picks underruns, flood, recovery.
TIMING_RUNS ?= 3
TIMING_SECONDS ?= 20
TIMING_PARTS ?=
bench-timing: deps-bench-timing
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS) --target boardsim
	RUNS=$(TIMING_RUNS) SECONDS_EACH=$(TIMING_SECONDS) sh bench/link_timing.sh build/bench/boardsim $(TIMING_PARTS)

# A PC unit (boardsim unit) on a clocked sound card, PulseAudio's null sink
# run for the measurement, against a simulated board in network namespaces,
# PC_UNIT_SECONDS each way (bench/pc_unit.sh): frames lost, underruns, and
# the delay from a frame's arrival to its sound. Needs root.
PC_UNIT_SECONDS ?= 60
bench-pc-unit: deps-bench-pc-unit
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS) --target boardsim
	sh bench/pc_unit.sh build/bench/boardsim $(PC_UNIT_SECONDS)

clean:
	rm -rf build

# The C++ sources that .clang-format keeps: the tracked ones in a checkout,
# every .cpp and .h outside build/ in an unpacked tree. The options were
# chosen with clang-format 14; another version may break a few lines
# otherwise. Not part of `make test`.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null || find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
format: deps-format
	clang-format -i $(FORMAT_FILES)
format-check: deps-format
	clang-format --dry-run --Werror $(FORMAT_FILES)

# The link over the simulator's network model (bench/network.sh): each
# profile (lan, wifi, bad-wifi) x player (queue, drop) x capture clock drift
# (0, +-100, +-1000 ppm), NETWORK_SECONDS per run (NETWORK_DRIFT_SECONDS
# with drift): lost, underruns, dropped, and the play-out delay. Needs root.
NETWORK_SECONDS ?= 60
NETWORK_DRIFT_SECONDS ?= 300
bench-network: deps-demo
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS) --target boardsim
	sh bench/network.sh build/bench/boardsim $(NETWORK_SECONDS) $(NETWORK_DRIFT_SECONDS)

# The daemons against a GStreamer A-law RTP pipeline, the same audio through
# each on loopback (bench/peer_bench.cpp): one table of latency, CPU and
# exactness. As root it runs in a network namespace of its own with only its
# loopback, so no other run on the machine can hold its ports.
# PEER_BENCH_ARGS passes more, e.g. --seconds 30 or --keep DIR.
PEER_BENCH_ARGS ?=
bench-peer: deps-bench-peer
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS) --target boardsim talkbackd-sim peer_bench
	@if [ "$$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then \
	  unshare -n sh -c 'ip link set lo up && exec build/bench/bench/peer_bench $(PEER_BENCH_ARGS)'; \
	else \
	  build/bench/bench/peer_bench $(PEER_BENCH_ARGS); \
	fi

# One talker, many listeners (bench/fanout.sh): a fan-out run (network
# namespaces on a bridge, multicast) for each of FANOUT_COUNTS Encoders on
# the CPUs FANOUT_CPUS only, FANOUT_SECONDS each: frames lost, underruns,
# play-out p99, the Decoder's, each Encoder's and all processes' CPU, the
# machine's wake-up probe. Needs root.
FANOUT_SECONDS ?= 60
FANOUT_COUNTS ?= 1 4 16 32 64
FANOUT_CPUS ?= 0,1
bench-fanout: deps-demo
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS) --target boardsim
	COUNTS="$(FANOUT_COUNTS)" CPUS="$(FANOUT_CPUS)" sh bench/fanout.sh build/bench/boardsim $(FANOUT_SECONDS)

# The daemons against GStreamer's RTP pipeline over the same modelled
# network, at the same margin (bench/network_peer.sh, peer_bench --network):
# for each profile, the smallest margin of 20 to 300 ms each system holds
# with no glitch beyond the network's own losses, NETWORK_PEER_SECONDS a
# run. Needs root. PROFILES, MARGINS, SEED, SYSTEMS and PLAYER narrow it.
NETWORK_PEER_SECONDS ?= 30
bench-network-peer: deps-bench-peer
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS) --target boardsim peer_bench
	sh bench/network_peer.sh build/bench/bench/peer_bench build/bench/boardsim $(NETWORK_PEER_SECONDS)

# The main job: two simulated units on loopback streaming the built-in test
# signal for ten seconds, with a report (boardsim demo --netns: across two
# network namespaces, as root).
# Only the simulator is built, without the tests (the demo preset).
demo: deps-demo
	cmake --preset demo >/dev/null
	cmake --build --preset demo -j $(JOBS) --target boardsim
	build/demo/boardsim demo

# The board build's .deb for powerpc (build/package/talkback_VERSION_powerpc.deb):
# the board's programs and the stock files only, not the tests.
BOARD_TARGETS := talkbackd boardenv boardctl boardmaint deb_changelog manual_pages
package: deps-package
	cmake --preset package >/dev/null
	cmake --build --preset package -j $(JOBS) --target $(BOARD_TARGETS)
	cd build/package && cpack -G DEB

# The manual pages in dist/man, made afresh from the tools' tables (after a
# table or a page's text changed; a test fails until they are), and the
# settings reference to paste into README. Built in the demo preset, which
# needs no more than the demo's packages (the host preset needs GoogleTest).
man: deps-demo
	cmake --preset demo >/dev/null
	cmake --build --preset demo -j $(JOBS) --target man_pages
	build/demo/man_pages dist/man
	@echo "README's settings reference:"; build/demo/man_pages --settings

# The stock settings images and device table in dist/stock, made afresh by
# `boardsim create` (after the simulator's board set-up changed; a test fails
# until they are), with the simulator of the demo preset, as `make man`.
stock: deps-demo
	cmake --preset demo >/dev/null
	cmake --build --preset demo -j $(JOBS) --target boardsim
	@set -e; tmp=$$(mktemp -d); for role in decoder encoder; do \
	  build/demo/boardsim create $$tmp/$$role --role $$role >/dev/null; \
	  cp $$tmp/$$role/etc/default.env dist/stock/default.env.$$role; \
	done; cp $$tmp/decoder/etc/fw_env.config dist/stock/fw_env.config; rm -rf $$tmp

# The release step: the annotated tag VERSION (CMakeLists.txt's project
# version) on the commit checked out, which the Buildroot example fetches
# (TALKBACK_VERSION) and whose commit the Yocto example pins (SRCREV). It
# refuses a tree with changes, a changelog whose newest entry is another
# version, and a tag VERSION already on another commit; on the same commit
# it only says so. Then push the tag (git push origin VERSION).
release-tag:
	@set -e; \
	version=$$(sed -n 's/^project(talkback VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt); \
	[ -n "$$version" ] || { echo "release-tag: no version in CMakeLists.txt's project()" >&2; exit 1; }; \
	head -1 dist/changelog | grep -q "^talkback ($$version) " \
	  || { echo "release-tag: dist/changelog's newest entry is not $$version: $$(head -1 dist/changelog)" >&2; exit 1; }; \
	git diff --quiet HEAD -- && [ -z "$$(git status --porcelain --untracked-files=no)" ] \
	  || { echo "release-tag: the tree has changes not committed: commit them first" >&2; exit 1; }; \
	commit=$$(git rev-parse HEAD); \
	if tagged=$$(git rev-parse -q --verify "refs/tags/$$version^{commit}"); then \
	  [ "$$tagged" = "$$commit" ] || { echo "release-tag: tag $$version is already on $$tagged, not $$commit" >&2; exit 1; }; \
	  echo "release-tag: $$version is already this commit's tag"; \
	else \
	  git tag -a "$$version" -m "talkback $$version"; \
	  echo "release-tag: tagged $$commit as $$version"; \
	fi; \
	echo "push it: git push origin $$version; the Yocto recipe's SRCREV = \"$$commit\""
