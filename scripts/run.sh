#!/usr/bin/env bash
# Starts the tool from the default build.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/default/app/BremBurnin
