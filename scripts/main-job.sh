#!/usr/bin/env bash
# Builds the 64-bit target and runs the main job: the example host walks a
# typed value through the type library, then varnock registers the core
# library's builds in the heap manager's skip list of a sample application,
# in a registry file of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh
cmake --preset x64 >/dev/null
cmake --build --preset x64 --target qx_example_host varnock >/dev/null
./build/x64/examples/example_host
registry_dir="$(mktemp -d)"
trap 'rm -rf "$registry_dir"' EXIT
QX_REGISTRY="$registry_dir/registry.db" ./build/x64/varnock/varnock -appPath 'C:\apps\x.exe'
echo "varnock: skip list of C:\\apps\\x.exe written (exit code 0)"
