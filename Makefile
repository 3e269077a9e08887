# The two commands: `make run` and `make test`. Everything else is a step
# they share.
SHELL := /bin/bash
.DEFAULT_GOAL := run

JOBS ?= $(shell nproc)
HOST_BUILD ?= build/host
HOST_TEST_BUILD ?= build/host-test

.PHONY: run test bench setup build frontend host host-test

setup:
	@tools/setup.sh

frontend: setup
	npm run build

# The release host (no test hooks), used by `make run`.
host: frontend
	cmake -S host -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLVEX_TEST_BUILD=OFF -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(HOST_BUILD) -j $(JOBS)

# The test build of the host: unit tests and the test hooks.
host-test: frontend
	cmake -S host -B $(HOST_TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKOLVEX_TEST_BUILD=ON -DBUILD_TESTING=ON >/dev/null
	cmake --build $(HOST_TEST_BUILD) -j $(JOBS)

build: host host-test

run: host
	@tools/run.sh $(HOST_BUILD)

# The release host too: the end-to-end checks start it as `make run` does.
test: host host-test
	@HOST_BUILD=$(HOST_BUILD) HOST_TEST_BUILD=$(HOST_TEST_BUILD) tools/test-all.sh

# The release host too: the start benchmark times the program `make run` starts.
bench: host host-test
	@HOST_BUILD=$(HOST_BUILD) HOST_TEST_BUILD=$(HOST_TEST_BUILD) tools/bench-all.sh
