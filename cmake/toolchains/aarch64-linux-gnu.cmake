# Cross build for aarch64-linux-gnu; see cross-linux.cmake for the settings, e.g.
#   cmake -B build-aarch64-linux-gnu -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake -DQLROUTER_SYSROOT=...
set(QLROUTER_TARGET_TRIPLET aarch64-linux-gnu)
set(QLROUTER_TARGET_PROCESSOR aarch64)
if(NOT DEFINED QLROUTER_QEMU)
    set(QLROUTER_QEMU qemu-aarch64)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
