# Shortcuts for the scripts the README names.
BUILD ?= build

.PHONY: check demo bench clean

check:
	BUILD=$(BUILD) bash scripts/check.sh

demo:
	BUILD=$(BUILD) bash scripts/demo.sh

bench:
	BUILD=$(BUILD) bash bench/run.sh

clean:
	rm -rf $(BUILD)
