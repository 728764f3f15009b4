# The commands of the README: `make run`, `make test`, `make package` and `make windows`;
# `make format-check` is the first stage of `make test` on its own.
.PHONY: run test build package windows format-check

build:
	@scripts/install-deps.sh build
	@cmake --preset default >/dev/null
	@cmake --build --preset default

run: build
	@scripts/run.sh

test:
	@scripts/test.sh

format-check:
	@scripts/install-deps.sh format
	@scripts/format-check.sh

package: build
	@scripts/install-deps.sh package
	@cmake --build --preset default --target package

# The Windows ZIP and installer, cross-built with the Qt for MinGW-w64 that BREM_QT_MINGW names.
windows:
	@scripts/install-deps.sh windows
	@cmake --preset windows -DBREM_SERIAL_ONLY=OFF >/dev/null
	@cmake --build --preset windows --target package
