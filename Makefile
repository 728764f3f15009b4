# The two commands of the README: `make run` and `make test`.
.PHONY: run test build

build:
	@scripts/install-deps.sh build
	@cmake --preset default >/dev/null
	@cmake --build --preset default

run: build
	@scripts/run.sh

test:
	@scripts/test.sh
