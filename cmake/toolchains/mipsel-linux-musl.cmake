# Cross build for mipsel-linux-musl with the toolchain and sysroot of scripts/install-musl-deps
# (make cross ARCH=... LIBC=musl); see cross-linux.cmake for the settings.
set(QLROUTER_TARGET_TRIPLET mipsel-linux-musl)
set(QLROUTER_TARGET_PROCESSOR mips)
if(NOT DEFINED QLROUTER_QEMU)
    set(QLROUTER_QEMU qemu-mipsel)
endif()
# Clang 16 and lld link C++ shared libraries for MIPS only with text relocations (README, "musl
# builds"): the library is static, and so is every program.
set(QLROUTER_STATIC ON CACHE BOOL "Build libqlrouter as a static library, libcurl linked in")
include(${CMAKE_CURRENT_LIST_DIR}/musl-linux.cmake)
