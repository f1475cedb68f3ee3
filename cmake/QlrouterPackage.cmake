# Installation: library, public and generated headers, CMake package and pkg-config file.
include(CMakePackageConfigHelpers)
set(QLROUTER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qlrouter)

install(TARGETS ${QLROUTER_LIBRARY_TARGETS} EXPORT qlrouterTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qlrouter DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${QLROUTER_STUB_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qlrouter)
install(EXPORT qlrouterTargets NAMESPACE qlrouter:: DESTINATION ${QLROUTER_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qlrouterConfig.cmake.in
    ${PROJECT_BINARY_DIR}/qlrouterConfig.cmake INSTALL_DESTINATION ${QLROUTER_CMAKE_DIR}
    PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qlrouterConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qlrouterConfig.cmake
              ${PROJECT_BINARY_DIR}/qlrouterConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/QlrouterDependencies.cmake
              ${PROJECT_SOURCE_DIR}/cmake/QlrouterTesting.cmake
        DESTINATION ${QLROUTER_CMAKE_DIR})

# The .pc file finds its prefix relative to itself, so an installed tree can be moved.
file(RELATIVE_PATH QLROUTER_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
# Libs holds what an app's own code links (the library, and the threads its inline code locks);
# what only the library links goes to Libs.private and Requires.private, for static linking.
# A static build installs the archive alone, so there everything is in Libs and Requires, and
# the archive is linked whole (QlrouterLibrary.cmake says why).
list(TRANSFORM CMAKE_DL_LIBS PREPEND -l OUTPUT_VARIABLE QLROUTER_PC_DL)
set(QLROUTER_PC_REQUIRES "thrift json-c libconfig++")
set(QLROUTER_PC_REQUIRES_PRIVATE "thrift-nb libevent libcurl")
if(QLROUTER_STATIC)
    set(QLROUTER_PC_LIBS
        "-Wl,--whole-archive -lqlrouter -Wl,--no-whole-archive -pthread ${QLROUTER_PC_DL}")
    string(APPEND QLROUTER_PC_REQUIRES " ${QLROUTER_PC_REQUIRES_PRIVATE}")
    set(QLROUTER_PC_REQUIRES_PRIVATE "")
    set(QLROUTER_PC_DL "")
else()
    set(QLROUTER_PC_LIBS "-lqlrouter -pthread")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qlrouter.pc.in ${PROJECT_BINARY_DIR}/qlrouter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qlrouter.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
