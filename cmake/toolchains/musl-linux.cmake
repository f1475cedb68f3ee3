# Shared part of the musl toolchain files: cross-linux.cmake with the compiler wrappers that
# scripts/install-musl-deps puts beside the sysroot (SYSROOT/../bin/<triplet>-gcc, -g++, ...),
# unless QLROUTER_CROSS_PREFIX names others (an OpenWrt SDK's, for instance).
if(NOT DEFINED QLROUTER_CROSS_PREFIX AND QLROUTER_SYSROOT)
    # The sysroot is a link into the cache: its wrappers are beside the link's target.
    get_filename_component(qlrouter_sysroot_dir "${QLROUTER_SYSROOT}" DIRECTORY)
    set(QLROUTER_CROSS_PREFIX "${qlrouter_sysroot_dir}/bin/${QLROUTER_TARGET_TRIPLET}-")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
