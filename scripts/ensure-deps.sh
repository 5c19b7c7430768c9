#!/usr/bin/env bash
# Installs what the build needs from Debian's packages, when it is missing:
# the native and 32-bit toolchains and libraries, and the user-mode emulator
# that runs the 32-bit programs.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(cmake ninja-build g++ g++-multilib qemu-user libboost1.81-dev
          libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev
          libsqlite3-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
