#!/usr/bin/env bash
# Installs what the build needs from Debian's packages, when it is missing:
# the native and 32-bit toolchains and libraries, and the user-mode emulator
# that runs the 32-bit programs.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(cmake ninja-build g++ g++-multilib qemu-user pkg-config libboost1.81-dev
          libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev
          libsqlite3-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
          libprotobuf-dev protobuf-compiler)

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

# MessagePack, an anchor of the 64-bit record benchmark, is used header only.
# Its Debian package (libmsgpack-cxx-dev, which libmsgpack-dev pulls in)
# depends on Boost 1.74's development package, which conflicts with the Boost
# 1.81 the build needs, so the package is fetched and unpacked into build/deps
# instead of installed; the headers need no Boost (MSGPACK_NO_BOOST). Without
# it the benchmark leaves the anchor out, so a failure here only warns.
msgpack_dir="$(cd "$(dirname "$0")/.." && pwd)/build/deps/msgpack-cxx"
if [ ! -f "$msgpack_dir/usr/include/msgpack.hpp" ] && [ ! -f /usr/include/msgpack.hpp ]; then
  deb_dir=$(mktemp -d)
  chmod 755 "$deb_dir"
  if (cd "$deb_dir" && { apt-get download -qq libmsgpack-cxx-dev 2>/dev/null ||
                         { $SUDO apt-get update -qq && apt-get download -qq libmsgpack-cxx-dev 2>/dev/null; }; }); then
    mkdir -p "$msgpack_dir"
    dpkg-deb -x "$deb_dir"/libmsgpack-cxx-dev_*.deb "$msgpack_dir"
  else
    echo "warning: libmsgpack-cxx-dev could not be fetched; the record benchmark runs without MessagePack"
  fi
  rm -rf "$deb_dir"
fi
