# Set-up and everyday commands. `make test` on a fresh Debian machine installs
# what is missing, then builds and runs every test in every preset.
PRESETS := host asan ppc
PACKAGES := cmake g++ googletest libgtest-dev libbenchmark-dev g++-powerpc-linux-gnu qemu-user-static iproute2 zlib1g-dev
JOBS ?= $(shell nproc)
# Warnings are errors in CI.
export TB_WERROR := $(if $(CI),ON,OFF)

.PHONY: test deps build-% test-% demo bench clean

test: deps
	@set -e; for p in $(PRESETS); do $(MAKE) --no-print-directory test-$$p; done

deps:
	@missing=""; for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

build-%:
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

test-%: build-%
	ctest --preset $* -j $(JOBS)

clean:
	rm -rf build

# The main job: two simulated units streaming the built-in test signal for
# ten seconds, with a report. Across network namespaces when run as root.
demo: deps build-host
	build/host/boardsim demo
