#!/usr/bin/env bash
# Installs the SDK into a temporary prefix and builds a tiny app against it twice: with
# find_package(qlrouter) and with pkg-config. Usage: check-installed-package.sh BUILD_DIR APP_DIR
# A cross build sets QLROUTER_APP_CMAKE_ARGS (toolchain), QLROUTER_APP_CXX (compiler),
# QLROUTER_APP_RUN (emulator), QLROUTER_APP_SYSROOT and PKG_CONFIG_LIBDIR (the target's .pc files).
set -euo pipefail
build="$1"
app="$2"
cxx="${QLROUTER_APP_CXX:-g++}"
sysroot="${QLROUTER_APP_SYSROOT:-}"
# shellcheck disable=SC2206
cmake_args=(${QLROUTER_APP_CMAKE_ARGS:-})
# shellcheck disable=SC2206
run=(${QLROUTER_APP_RUN:-})
# pkg-config puts the sysroot before every path it hands out, so the prefix must sit inside it.
if [ -n "$sysroot" ]; then tmp="$sysroot/tmp"; else tmp="${TMPDIR:-/tmp}"; fi
work=$(mktemp -d "$tmp/qlrouter-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
# A build with QLROUTER_STATIC installs libqlrouter.a alone, which apps link whole.
if grep -q '^QLROUTER_STATIC:BOOL=ON$' "$build/CMakeCache.txt"; then
    lib=$(find "$prefix" -name 'libqlrouter.a' | head -n 1)
    [ -n "$lib" ] || { echo "no libqlrouter.a installed"; exit 1; }
    if find "$prefix" -name 'libqlrouter.so*' | grep -q .; then
        echo "a static build installed libqlrouter.so"
        exit 1
    fi
else
    lib=$(find "$prefix" -name 'libqlrouter.so.*.*' | head -n 1)
    [ -n "$lib" ] || { echo "no versioned libqlrouter.so installed"; exit 1; }
    soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "libqlrouter.so.1" ] || { echo "unexpected SONAME: $soname"; exit 1; }
fi

echo "find_package:"
cmake -S "$app" -B "$work/cmake-app" -DCMAKE_PREFIX_PATH="$prefix" "${cmake_args[@]}" >/dev/null
cmake --build "$work/cmake-app" >/dev/null
LD_LIBRARY_PATH="$(dirname "$lib")" "${run[@]}" "$work/cmake-app/app"
[ -x "$work/cmake-app/sim-app" ] || { echo "qlrouter::sim is not installed"; exit 1; }
LD_LIBRARY_PATH="$(dirname "$lib")" "${run[@]}" "$work/cmake-app/sim-app"

echo "pkg-config:"
export PKG_CONFIG_PATH="$(dirname "$lib")/pkgconfig"
sysroot_flag=()
if [ -n "$sysroot" ]; then
    # The sysroot's headers are the compiler's system headers, as a GCC cross compiler takes
    # them (Zig's clang does not, from --sysroot alone), and pkg-config leaves their directory
    # out as it leaves /usr/include out natively. Boost 1.74 does not compile with clang 16
    # other than as a system header.
    sysroot_flag=("--sysroot=$sysroot" -isystem "$sysroot/usr/include")
    export PKG_CONFIG_SYSTEM_INCLUDE_PATH="$sysroot/usr/include"
fi
# shellcheck disable=SC2046
"$cxx" "${sysroot_flag[@]}" -std=c++17 "$app/app.cpp" -o "$work/pc-app" $(pkg-config --cflags --libs qlrouter)
LD_LIBRARY_PATH="$(dirname "$lib")" "${run[@]}" "$work/pc-app"

# Every installed header compiles on its own: none may need a header that is not installed.
echo "installed headers:"
headers=$(cd "$prefix/include" && find qlrouter sim -name '*.h' | sort)
[ -n "$headers" ] || { echo "no headers installed"; exit 1; }
cflags=$(pkg-config --cflags qlrouter)
export cxx cflags prefix
export sysroot_flags="${sysroot_flag[*]:-}"
# Compiled to nothing rather than checked with -fsyntax-only, which Zig 0.11's driver fails on
# (and, given standard input, it leaves "-.o" where it runs: here, in the scratch directory).
cd "$work"
# shellcheck disable=SC2016
if ! printf '%s\n' $headers | xargs -P 4 -I{} sh -c \
    'echo "#include <{}>" | "$cxx" $sysroot_flags -std=c++17 -c -o /dev/null $cflags -I"$prefix/include" -x c++ - \
        || { echo "installed header {} does not compile on its own"; exit 1; }'; then
    exit 1
fi
echo "$(printf '%s\n' $headers | wc -l) headers"
