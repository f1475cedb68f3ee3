# Cross build for s390x-linux-gnu; see cross-linux.cmake for the settings, e.g.
#   cmake -B build-s390x-linux-gnu -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x-linux-gnu.cmake -DQLROUTER_SYSROOT=...
set(QLROUTER_TARGET_TRIPLET s390x-linux-gnu)
set(QLROUTER_TARGET_PROCESSOR s390x)
if(NOT DEFINED QLROUTER_QEMU)
    set(QLROUTER_QEMU qemu-s390x)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
