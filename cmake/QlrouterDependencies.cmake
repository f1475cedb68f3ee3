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
