# qlrouter_add_test(TARGET [gtest_discover_tests options...])
#
# Registers each GoogleTest case of the test program TARGET with ctest, to run in a sandbox of its
# own (qlrouter-sandbox: a private loopback with the router's ports 80, 9090 and 9091, a private
# /etc and /userdisk), so that the cases run in parallel (ctest -j) and none touches this
# machine's ports or files. Listing the cases at build time runs in a sandbox as well; a cross
# build runs the program through CMAKE_CROSSCOMPILING_EMULATOR inside it. The options are
# gtest_discover_tests' own (TEST_FILTER, PROPERTIES, ...); DISCOVERY_TIMEOUT is 30 s unless
# given. QLROUTER_SANDBOX names the sandbox program: the package's config sets it to the
# installed one.
include_guard(GLOBAL)
include(GoogleTest)

function(qlrouter_add_test target)
    if(NOT QLROUTER_SANDBOX OR NOT EXISTS "${QLROUTER_SANDBOX}")
        message(FATAL_ERROR "qlrouter_add_test(${target}): qlrouter-sandbox is not installed at "
                            "\"${QLROUTER_SANDBOX}\" (the SDK installs it with its simulator, "
                            "which QLROUTER_BUILD_TESTS=OFF leaves out)")
    endif()
    set(runner ${QLROUTER_SANDBOX} --)
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
        list(APPEND runner ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    # The emulator property prefixes both the discovery and every test's command line.
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${runner}")
    set(options ${ARGN})
    if(NOT DISCOVERY_TIMEOUT IN_LIST options)
        list(APPEND options DISCOVERY_TIMEOUT 30)
    endif()
    gtest_discover_tests(${target} ${options})
endfunction()
