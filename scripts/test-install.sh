#!/usr/bin/env bash
# Uses the 64-bit build (build/x64, already built) as another project would:
# installs it into a scratch prefix and checks what arrived there and what the
# libraries export, builds the outside host (examples/outside-host) against the
# prefix once with find_package and once with pkg-config alone and runs both,
# and finally takes the project into that host with add_subdirectory under the
# host's own warning flags, which must stay warnings.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir="$PWD"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() { echo "test-install: $*" >&2; exit 1; }

cmake --install build/x64 --prefix "$prefix" >"$work/install.log"
libdir="$(dirname "$(find "$prefix" -name libzorvik.so -print -quit)")"
[ -d "$libdir" ] || fail "no libzorvik.so installed"
major=21

# --- What was installed -------------------------------------------------------
for f in include/zorvik/ZVApp.h include/zorvik/CPUFeatures.def include/typhold/TypeManager.h \
         include/typhold/TypeCodes.def bin/varnock; do
  [ -f "$prefix/$f" ] || fail "$f was not installed"
done
for lib in zorvik typhold; do
  [ -f "$libdir/lib$lib.so.$major.0" ] || fail "lib$lib.so.$major.0 was not installed"
  [ "$(readlink "$libdir/lib$lib.so.$major")" = "lib$lib.so.$major.0" ] || fail "lib$lib.so.$major is no link to its file"
  [ "$(readlink "$libdir/lib$lib.so")" = "lib$lib.so.$major" ] || fail "lib$lib.so is no link to lib$lib.so.$major"
  readelf -d "$libdir/lib$lib.so" | grep -q "Library soname: \[lib$lib.so.$major\]" || fail "lib$lib.so has no versioned SONAME"
  for f in "${lib}Config.cmake" "${lib}ConfigVersion.cmake" "${lib}Targets.cmake"; do
    [ -f "$libdir/cmake/$lib/$f" ] || fail "$f was not installed"
  done
  [ -f "$libdir/pkgconfig/$lib.pc" ] || fail "$lib.pc was not installed"
done
# No installed file may look into the build tree for libraries.
for f in "$libdir"/lib*.so "$prefix/bin/varnock"; do
  if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF "$source_dir"; then
    fail "$(basename "$f") searches the build tree: $(readelf -d "$f" | grep -E 'R(UN)?PATH')"
  fi
done

# --- What the libraries export --------------------------------------------------
# The platform layer keeps Windows names (CloseHandle, HeapAlloc ...); they
# must be exported only inside namespace qxplatform, never globally.
for lib in "$libdir"/libzorvik.so "$libdir"/libtyphold.so; do
  symbols="$(nm -D --defined-only -C "$lib" | cut -d' ' -f3-)"
  names="$( (grep -o 'qxplatform::[A-Za-z_][A-Za-z0-9_]*' <<<"$symbols" | sed 's/^qxplatform:://';
             printf '%s\n' CloseHandle HeapAlloc GetLastError) | sort -u | paste -sd'|')"
  leaked="$(grep -E "^((typeinfo|typeinfo name|vtable) for )?($names)(\(|::|$)" <<<"$symbols" || true)"
  [ -z "$leaked" ] || fail "$(basename "$lib") exports platform names globally:"$'\n'"$leaked"
done
# Whatever the platform layer defines for others (new calls included) is in
# that namespace; only the weak copies of library templates are not, nor the
# unique statics the standard library's inline code brings (std::to_string's digit table).
outside="$(nm --defined-only --extern-only -C build/x64/platform/CMakeFiles/qx_platform.dir/*.o | cut -d' ' -f2- |
           grep -E '^[TDRBu] ' | grep -vE '^. ((typeinfo|typeinfo name|vtable|VTT) for |guard variable for )?qxplatform::' |
           grep -vE '^u std::' |
           sort -u || true)"
[ -z "$outside" ] || fail "the platform layer defines names outside namespace qxplatform:"$'\n'"$outside"

# --- A host built with find_package ---------------------------------------------
cmake -S examples/outside-host -B "$work/host-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/host-cmake.log" 2>&1 ||
  { cat "$work/host-cmake.log"; fail "configuring the outside host with find_package failed"; }
cmake --build "$work/host-cmake" >>"$work/host-cmake.log" 2>&1 ||
  { cat "$work/host-cmake.log"; fail "building the outside host with find_package failed"; }
"$work/host-cmake/outside_host" >"$work/run-cmake.log" || { cat "$work/run-cmake.log"; fail "the outside host (find_package) failed"; }
echo "outside host (find_package): $(tail -n 1 "$work/run-cmake.log")"

# --- A host built with pkg-config alone ------------------------------------------
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra examples/ExampleHost.cpp -o "$work/outside_host_pc" \
    $(pkg-config --cflags --libs typhold) -Wl,-rpath,"$(pkg-config --variable=libdir typhold)" ||
  fail "building the outside host with pkg-config failed"
"$work/outside_host_pc" >"$work/run-pc.log" || { cat "$work/run-pc.log"; fail "the outside host (pkg-config) failed"; }
echo "outside host (pkg-config): $(tail -n 1 "$work/run-pc.log")"

# --- The project inside a host's build (add_subdirectory) ----------------------------
cmake -S examples/outside-host -B "$work/host-sub" -G Ninja -DQX_SOURCE_DIR="$source_dir" \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/host-sub.log" 2>&1 ||
  { cat "$work/host-sub.log"; fail "configuring the outside host with add_subdirectory failed"; }
commands="$(grep '"command"' "$work/host-sub/compile_commands.json" | grep -F "$source_dir/zorvik/")" ||
  fail "no compile command of the core library"
grep -q -- '-Wconversion' <<<"$commands" || fail "the host's warning flags do not reach the project's code"
if grep -q -- '-Werror' "$work/host-sub/compile_commands.json"; then
  fail "the project turns warnings into errors inside a host's build"
fi
cmake --build "$work/host-sub" >>"$work/host-sub.log" 2>&1 ||
  { tail -n 40 "$work/host-sub.log"; fail "building the outside host with add_subdirectory failed"; }
"$work/host-sub/outside_host" >"$work/run-sub.log" || { cat "$work/run-sub.log"; fail "the outside host (add_subdirectory) failed"; }
echo "outside host (add_subdirectory, $(grep -c 'warning:' "$work/host-sub.log" || true) warnings of the host's flags): $(tail -n 1 "$work/run-sub.log")"
