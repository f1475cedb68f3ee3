# Cross build for aarch64-linux-musl with the toolchain and sysroot of scripts/install-musl-deps
# (make cross ARCH=... LIBC=musl); see cross-linux.cmake for the settings.
set(QLROUTER_TARGET_TRIPLET aarch64-linux-musl)
set(QLROUTER_TARGET_PROCESSOR aarch64)
if(NOT DEFINED QLROUTER_QEMU)
    set(QLROUTER_QEMU qemu-aarch64)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/musl-linux.cmake)
