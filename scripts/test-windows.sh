#!/usr/bin/env bash
# The Windows build and its tests, after the Linux suite (whose build in build/ gives the loopback
# album service and the reference ombrik-cli): cross-builds and packs the programs
# (scripts/build-windows.sh), runs the core's test programs under Wine through CTest, then the
# programs end to end under Wine (tests/windows/e2e.sh). Prints how long each part took.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/src/cli/ombrik-cli ] || { echo "test-windows: run scripts/test.sh first (it builds build/)" >&2; exit 2; }

started=$SECONDS
bash scripts/build-windows.sh --tests
built=$SECONDS
bash tests/windows/e2e.sh build-windows build
echo "test-windows: build, packing and test programs under Wine $((built - started)) s; end to end $((SECONDS - built)) s"
