# Writes OUTPUT, a header holding the files of ASSET_DIR (the console's page) as raw string
# literals, so that the simulator serves them with no file beside it.
#   cmake -DASSET_DIR=... -DOUTPUT=... -P EmbedConsoleAssets.cmake
file(GLOB assets RELATIVE ${ASSET_DIR} ${ASSET_DIR}/*)
list(SORT assets)
set(delimiter "qlasset")
set(rows "")
foreach(asset IN LISTS assets)
    file(READ ${ASSET_DIR}/${asset} content)
    string(FIND "${content}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${asset} holds )${delimiter}\", which would end its literal")
    endif()
    get_filename_component(extension ${asset} LAST_EXT)
    if(extension STREQUAL ".html")
        set(type "text/html; charset=utf-8")
    elseif(extension STREQUAL ".js")
        set(type "text/javascript; charset=utf-8")
    elseif(extension STREQUAL ".css")
        set(type "text/css; charset=utf-8")
    else()
        message(FATAL_ERROR "${asset}: no content type known for ${extension}")
    endif()
    set(path "/${asset}")
    if(asset STREQUAL "index.html")
        set(path "/")
    endif()
    string(APPEND rows "    {\"${path}\", \"${type}\", R\"${delimiter}(${content})${delimiter}\"},\n")
endforeach()
set(header "// Generated from sim/console/assets/ by cmake/EmbedConsoleAssets.cmake: do not edit.
#pragma once

namespace sim::console {

struct Asset {
    const char* path;
    const char* type;
    const char* content;
};

inline constexpr Asset kAssets[] = {
${rows}};

}  // namespace sim::console
")
# Only a changed header is written, so that what includes it is rebuilt only then.
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${header}")
    file(WRITE ${OUTPUT} "${header}")
endif()
