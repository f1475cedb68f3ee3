# Shared part of the cross toolchain files: a Linux target built with a GNU cross compiler
# against a sysroot, its programs run with qemu-user. Included by <triplet>.cmake, which sets
# QLROUTER_TARGET_TRIPLET, QLROUTER_TARGET_PROCESSOR and QLROUTER_QEMU first.
#
# Settings (give them with -D on the first configure, or edit a copy of this file):
#   QLROUTER_CROSS_PREFIX   path and name prefix of the compilers, "<triplet>-" on PATH by default;
#                           e.g. <openwrt-sdk>/staging_dir/toolchain-<...>/bin/mipsel-openwrt-linux-musl-
#   QLROUTER_SYSROOT        the target's root with usr/include and usr/lib, e.g.
#                           <openwrt-sdk>/staging_dir/target-mipsel_24kc_musl; empty: the
#                           compiler's own (Debian's multiarch layout under /)
#   QLROUTER_QEMU           qemu-user binary for tests and other target programs run at build
#                           time; empty: none (the build works, the tests cannot run)
#   QLROUTER_QEMU_ROOT      where qemu finds the target's dynamic loader and libraries:
#                           QLROUTER_SYSROOT, else /usr/<triplet>
#   QLROUTER_THRIFT         the build machine's Thrift compiler (same version as the target's
#                           libthrift), "thrift" on PATH by default
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${QLROUTER_TARGET_PROCESSOR})

# try_compile projects read this file again: hand them the settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QLROUTER_TARGET_TRIPLET QLROUTER_TARGET_PROCESSOR
     QLROUTER_CROSS_PREFIX QLROUTER_SYSROOT QLROUTER_QEMU QLROUTER_QEMU_ROOT QLROUTER_THRIFT)

if(NOT DEFINED QLROUTER_CROSS_PREFIX)
    set(QLROUTER_CROSS_PREFIX "${QLROUTER_TARGET_TRIPLET}-")
endif()
set(CMAKE_C_COMPILER "${QLROUTER_CROSS_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${QLROUTER_CROSS_PREFIX}g++")

if(QLROUTER_SYSROOT)
    set(CMAKE_SYSROOT "${QLROUTER_SYSROOT}")
    set(CMAKE_FIND_ROOT_PATH "${QLROUTER_SYSROOT}")
    # Debian lays libraries out by triplet (usr/lib/<triplet>); OpenWrt's staging dir does not.
    if(IS_DIRECTORY "${QLROUTER_SYSROOT}/usr/lib/${QLROUTER_TARGET_TRIPLET}")
        set(CMAKE_LIBRARY_ARCHITECTURE ${QLROUTER_TARGET_TRIPLET})
        set(pkgconfig_dirs "${QLROUTER_SYSROOT}/usr/lib/${QLROUTER_TARGET_TRIPLET}/pkgconfig")
    endif()
    list(APPEND pkgconfig_dirs "${QLROUTER_SYSROOT}/usr/lib/pkgconfig"
         "${QLROUTER_SYSROOT}/usr/share/pkgconfig")
    string(REPLACE ";" ":" pkgconfig_dirs "${pkgconfig_dirs}")
    set(ENV{PKG_CONFIG_LIBDIR} "${pkgconfig_dirs}")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "${QLROUTER_SYSROOT}")
    if(NOT DEFINED QLROUTER_QEMU_ROOT)
        set(QLROUTER_QEMU_ROOT "${QLROUTER_SYSROOT}")
    endif()
else()
    set(CMAKE_LIBRARY_ARCHITECTURE ${QLROUTER_TARGET_TRIPLET})
    set(ENV{PKG_CONFIG_LIBDIR}
        "/usr/lib/${QLROUTER_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
    unset(ENV{PKG_CONFIG_SYSROOT_DIR})
    if(NOT DEFINED QLROUTER_QEMU_ROOT)
        set(QLROUTER_QEMU_ROOT "/usr/${QLROUTER_TARGET_TRIPLET}")
    endif()
endif()

# Libraries, headers and packages come from the target; programs (thrift) from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(QLROUTER_THRIFT)
    set(THRIFT_COMPILER "${QLROUTER_THRIFT}" CACHE FILEPATH "Thrift compiler of the build machine")
endif()

if(QLROUTER_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${QLROUTER_QEMU};-L;${QLROUTER_QEMU_ROOT}")
endif()
