# The commands of the README: `make run`, `make test` and `make package`.
.PHONY: run test build package

build:
	@scripts/install-deps.sh build
	@cmake --preset default >/dev/null
	@cmake --build --preset default

run: build
	@scripts/run.sh

test:
	@scripts/test.sh

package: build
	@scripts/install-deps.sh package
	@cmake --build --preset default --target package
