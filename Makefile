# zek: the two commands of the README.
#   make check   install what is missing, build, run every test
#   make demo    install what is missing, build, run the whole job in a sandbox
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build check demo bench clean

all: build

deps:
	bash scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

check: build
	ctest --test-dir $(BUILD) --output-on-failure

demo: build
	bash scripts/demo.sh $(BUILD)/zek

bench: build
	bash bench/run.sh $(BUILD)/zek

clean:
	rm -rf $(BUILD)
