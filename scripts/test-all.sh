#!/usr/bin/env bash
# Builds both targets (32-bit reference under qemu-i386, 64-bit native) and runs
# every test of each; prints both CTest summaries and fails when either fails.
# Then installs the 64-bit build and uses it from another project
# (scripts/test-install.sh).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh || exit 1

status=0
for preset in x86 x64; do
  echo "=== target ${preset}"
  if ! cmake --preset "${preset}" >"build-${preset}.log" 2>&1 ||
     ! cmake --build --preset "${preset}" >>"build-${preset}.log" 2>&1; then
    tail -n 60 "build-${preset}.log"
    echo "=== target ${preset}: build failed"
    status=1
    continue
  fi
  ctest --preset "${preset}" --output-on-failure >"ctest-${preset}.log" 2>&1
  rc=$?
  grep -E "^(The following tests FAILED|[[:space:]]+[0-9]+ - )" "ctest-${preset}.log" || true
  grep -E "tests passed|Total Test time" "ctest-${preset}.log"
  if [ $rc -ne 0 ]; then
    grep -B2 -A25 -E "\*\*\*(Failed|Exception|Timeout)" "ctest-${preset}.log" | tail -n 120
    status=1
  fi
  if [ "${preset}" = x64 ]; then
    echo "=== installed 64-bit package"
    bash scripts/test-install.sh || status=1
  fi
done
exit $status
