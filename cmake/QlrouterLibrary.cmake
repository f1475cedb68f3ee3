# libqlrouter.so: every subsystem's sources plus the generated stubs.
file(GLOB QLROUTER_SOURCES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/runtime/*.cpp ${PROJECT_SOURCE_DIR}/link/*.cpp
     ${PROJECT_SOURCE_DIR}/storage/*.cpp ${PROJECT_SOURCE_DIR}/services/*.cpp
     ${PROJECT_SOURCE_DIR}/tools/*.cpp)

add_library(qlrouter SHARED ${QLROUTER_SOURCES} $<TARGET_OBJECTS:qlrouter_stubs>)
add_library(qlrouter::qlrouter ALIAS qlrouter)
set_target_properties(qlrouter PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
add_dependencies(qlrouter qlrouter_stubs)
target_include_directories(qlrouter
    PUBLIC
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
        $<BUILD_INTERFACE:${QLROUTER_GENERATED_DIR}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${PROJECT_SOURCE_DIR})
# Public: the inline service calls and configuration access in the headers compile in the app.
target_link_libraries(qlrouter
    PUBLIC PkgConfig::QLROUTER_THRIFT PkgConfig::QLROUTER_LIBCONFIGXX json-c::json-c
           Boost::thread Boost::system Threads::Threads
    PRIVATE PkgConfig::QLROUTER_THRIFTNB PkgConfig::QLROUTER_LIBEVENT Boost::filesystem
            ${CMAKE_DL_LIBS})
# libcurl is loaded on the first HTTP transfer (link/CurlLibrary.cpp): its headers only here.
target_include_directories(qlrouter PRIVATE ${CURL_INCLUDE_DIRS})
