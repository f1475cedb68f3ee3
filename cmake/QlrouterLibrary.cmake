# libqlrouter.so: every subsystem's sources plus the generated stubs. A new source file is added to
# its subsystem's list here.
#
# QLROUTER_STATIC builds libqlrouter.a instead, with libcurl linked rather than loaded, for a
# toolchain that cannot link C++ shared libraries (the musl toolchain for mipsel) and whose
# programs are therefore static.
option(QLROUTER_STATIC "Build libqlrouter as a static library, libcurl linked in" OFF)
if(QLROUTER_STATIC)
    set(QLROUTER_LIBRARY_TYPE STATIC)
    set(QLROUTER_CURL_SOURCE link/CurlLinked.cpp)
    set(QLROUTER_CURL_LIBRARY CURL::libcurl)
else()
    set(QLROUTER_LIBRARY_TYPE SHARED)
    set(QLROUTER_CURL_SOURCE link/CurlLibrary.cpp)
    set(QLROUTER_CURL_LIBRARY)
endif()
set(QLROUTER_SOURCES
    # runtime/: application interfaces, plug-in object, endpoint, announcement
    runtime/AccountedSocket.cpp
    runtime/Acceptor.cpp
    runtime/Announcement.cpp
    runtime/ConnectionTable.cpp
    runtime/DataCenterSDKHandler.cpp
    runtime/DataTransferEndpoint.cpp
    runtime/Endpoint.cpp
    runtime/EndpointSocket.cpp
    runtime/KRApp.cpp
    runtime/NotificationPool.cpp
    runtime/Output.cpp
    runtime/Plugin.cpp
    runtime/Termination.cpp
    runtime/Threads.cpp
    runtime/WorkerThreads.cpp
    # link/: HTTP client and JSON member access (the Thrift stubs are generated, see link/)
    ${QLROUTER_CURL_SOURCE}
    link/JsonHelper.cpp
    link/ThriftOutput.cpp
    link/WebRequest.cpp
    # storage/: application info, key/value store
    storage/ApplicationInfo.cpp
    storage/KeyValueStore.cpp
    storage/StoreFile.cpp
    # services/: downloads, media, devices, VPN
    services/DeviceManager.cpp
    services/DownloadReplies.cpp
    services/Downloader.cpp
    services/MediaFile.cpp
    services/MediaLibrary.cpp
    services/MediaReplies.cpp
    services/SdkUtils.cpp
    services/StoragePaths.cpp
    services/VpnControllor.cpp
    # tools/: command relay, proxies, privacy switches, identity, push
    tools/CommandLine.cpp
    tools/CommandRelay.cpp
    tools/DeviceIdentity.cpp
    tools/PluginTools.cpp
    tools/PrivacyTools.cpp
    tools/ProxyTools.cpp
    tools/Push.cpp)
list(TRANSFORM QLROUTER_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)

# What the public headers need to compile and their inline code needs to link, in the app too.
# Boost only for its headers: no Boost library is called from inline code.
set(QLROUTER_PUBLIC_DEPENDENCIES PkgConfig::QLROUTER_THRIFT PkgConfig::QLROUTER_LIBCONFIGXX
    json-c::json-c Boost::headers Threads::Threads)
# What only the library's own sources use. libcurl is loaded on the first HTTP transfer
# (link/CurlLibrary.cpp): its headers only, except in a static build.
set(QLROUTER_PRIVATE_DEPENDENCIES PkgConfig::QLROUTER_THRIFTNB PkgConfig::QLROUTER_LIBEVENT
    ${QLROUTER_CURL_LIBRARY} ${CMAKE_DL_LIBS})

# The sources compiled once per build configuration, for the shared library and for whatever
# links them directly (the fuzz targets and the benchmarks, which reach internal functions that
# the shared library hides). Linking them brings every dependency along.
add_library(qlrouter_objects OBJECT ${QLROUTER_SOURCES})
set_target_properties(qlrouter_objects PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
add_dependencies(qlrouter_objects qlrouter_stubs)
target_include_directories(qlrouter_objects
    PUBLIC ${PROJECT_SOURCE_DIR}/include ${QLROUTER_GENERATED_DIR} ${PROJECT_SOURCE_DIR}
    PRIVATE ${CURL_INCLUDE_DIRS})
target_link_libraries(qlrouter_objects
    PUBLIC ${QLROUTER_PUBLIC_DEPENDENCIES} ${QLROUTER_PRIVATE_DEPENDENCIES})

# A static library is linked whole (QLROUTER_WHOLE, QlrouterDependencies.cmake) through the
# interface target qlrouter: nothing refers to link/ThriftOutput.cpp, whose initialiser silences
# Thrift, and a static link takes only the archive members that something refers to.
if(QLROUTER_STATIC)
    set(QLROUTER_LIBRARY_TARGET qlrouter_archive)
    add_library(qlrouter INTERFACE)
    # By its exported name (an alias below), which the installed package defines too: the export
    # writes a generator expression's text as it stands.
    target_link_libraries(qlrouter
        INTERFACE "$<LINK_LIBRARY:QLROUTER_WHOLE,qlrouter::qlrouter_archive>")
    set(QLROUTER_LIBRARY_TARGETS qlrouter qlrouter_archive)
else()
    set(QLROUTER_LIBRARY_TARGET qlrouter)
    set(QLROUTER_LIBRARY_TARGETS qlrouter)
endif()
add_library(${QLROUTER_LIBRARY_TARGET} ${QLROUTER_LIBRARY_TYPE}
    $<TARGET_OBJECTS:qlrouter_objects> $<TARGET_OBJECTS:qlrouter_stubs>)
add_library(qlrouter::qlrouter ALIAS qlrouter)
if(QLROUTER_STATIC)
    add_library(qlrouter::qlrouter_archive ALIAS qlrouter_archive)
endif()
set_target_properties(${QLROUTER_LIBRARY_TARGET} PROPERTIES
    OUTPUT_NAME qlrouter
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINKER_LANGUAGE CXX)
target_include_directories(${QLROUTER_LIBRARY_TARGET}
    PUBLIC
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
        $<BUILD_INTERFACE:${QLROUTER_GENERATED_DIR}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(${QLROUTER_LIBRARY_TARGET}
    PUBLIC ${QLROUTER_PUBLIC_DEPENDENCIES}
    PRIVATE ${QLROUTER_PRIVATE_DEPENDENCIES})
# A router's C library (musl here) lacks glibc's extensions: every symbol the library uses must
# be defined by what it links, so that a missing one fails the build instead of the plug-in's
# start on the router. A static library has no link of its own: there each program's link
# fails on a missing symbol anyway.
if(QLROUTER_TARGET_TRIPLET MATCHES "-musl" AND NOT QLROUTER_STATIC)
    target_link_options(qlrouter PRIVATE LINKER:-z,defs)
endif()
