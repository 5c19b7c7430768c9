#!/usr/bin/env bash
# Builds the 64-bit target and runs the main job: the example host walks the
# core library (and, as it grows, a typed value through the type library).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh
cmake --preset x64 >/dev/null
cmake --build --preset x64 --target example_host >/dev/null
./build/x64/examples/example_host
