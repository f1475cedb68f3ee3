#!/usr/bin/env bash
# Installs the SDK into a temporary prefix and builds a tiny app against it twice: with
# find_package(qlrouter) and with pkg-config. Usage: check-installed-package.sh BUILD_DIR APP_DIR
set -euo pipefail
build="$1"
app="$2"
work=$(mktemp -d "${TMPDIR:-/tmp}/qlrouter-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$(find "$prefix" -name 'libqlrouter.so.*.*' | head -n 1)
[ -n "$lib" ] || { echo "no versioned libqlrouter.so installed"; exit 1; }
soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
[ "$soname" = "libqlrouter.so.1" ] || { echo "unexpected SONAME: $soname"; exit 1; }

echo "find_package:"
cmake -S "$app" -B "$work/cmake-app" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-app" >/dev/null
LD_LIBRARY_PATH="$(dirname "$lib")" "$work/cmake-app/app"

echo "pkg-config:"
export PKG_CONFIG_PATH="$(dirname "$lib")/pkgconfig"
# shellcheck disable=SC2046
g++ -std=c++17 "$app/app.cpp" -o "$work/pc-app" $(pkg-config --cflags --libs qlrouter)
LD_LIBRARY_PATH="$(dirname "$lib")" "$work/pc-app"
