# Cross build for mipsel-linux-gnu; see cross-linux.cmake for the settings, e.g.
#   cmake -B build-mipsel-linux-gnu -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mipsel-linux-gnu.cmake -DQLROUTER_SYSROOT=...
set(QLROUTER_TARGET_TRIPLET mipsel-linux-gnu)
set(QLROUTER_TARGET_PROCESSOR mips)
if(NOT DEFINED QLROUTER_QEMU)
    set(QLROUTER_QEMU qemu-mipsel)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
