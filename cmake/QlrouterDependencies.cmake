# Locates every dependency of the library; shared by the build and the installed package config.
include(CMakeFindDependencyMacro)
find_dependency(PkgConfig)
pkg_check_modules(QLROUTER_THRIFT REQUIRED IMPORTED_TARGET GLOBAL thrift)
pkg_check_modules(QLROUTER_THRIFTNB REQUIRED IMPORTED_TARGET GLOBAL thrift-nb)
pkg_check_modules(QLROUTER_LIBEVENT REQUIRED IMPORTED_TARGET GLOBAL libevent)
pkg_check_modules(QLROUTER_LIBCONFIGXX REQUIRED IMPORTED_TARGET GLOBAL libconfig++)
find_dependency(json-c CONFIG)
find_dependency(CURL)
# Boost: headers only (boost::mutex and boost::shared_ptr are inline).
find_dependency(Boost 1.74)
find_dependency(Threads)
# How a static libqlrouter is linked: whole (QlrouterLibrary.cmake says why). CMake's own
# WHOLE_ARCHIVE passes -Xlinker --push-state, which Zig's linker driver does not take.
set(CMAKE_LINK_LIBRARY_USING_QLROUTER_WHOLE
    "-Wl,--whole-archive" "<LINK_ITEM>" "-Wl,--no-whole-archive")
set(CMAKE_LINK_LIBRARY_USING_QLROUTER_WHOLE_SUPPORTED TRUE)
