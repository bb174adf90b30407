# Build rules shared by every component.

add_library(kr_flags INTERFACE)
# The game relies on NaN and infinity rules, and client prediction needs client and server
# movement to agree bit for bit: no contraction, never fast-math.
target_compile_options(kr_flags INTERFACE -Wall -Wextra -ffp-contract=off -fno-fast-math)
if(KR_WERROR)
    target_compile_options(kr_flags INTERFACE -Werror)
endif()

set_property(GLOBAL PROPERTY KR_LIBS "")

# Tests that open a GL context (under Xvfb with Mesa's software driver), as gtest patterns: every
# suite with "Gpu" in its name, and the tests that open the game's window. They are labelled
# "gpu" and run without LeakSanitizer, whose reports there all come from system code: about 1 KB
# that libdbus (pulled in by SDL's video start) keeps for the process's life, and a few hundred
# bytes of the GL driver's caches, which show as an unknown module because the GL library
# unloads the driver at exit before the leak check. Keeping the driver loaded instead leaves its
# worker threads running, which crashes the leak checker. Every other sanitizer report still
# fails these tests.
set(KR_GPU_TESTS *Gpu*.* AppWindow.* KrforgeWindow.* KrforgeLevel.*
    Effects.DecalsAndSmokeReachTheRendererQueues)

# kr_component(<name> [DEPS <targets>...] [TEST_DEPS <targets>...] [EXCLUDE <files>...])
# Builds src/<name>/ into the static library kr-<name>; its *_test.cpp files become the test
# executable kr-<name>-test.
function(kr_component name)
    cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    set(lib_sources "")
    set(test_sources "")
    foreach(src IN LISTS all_sources)
        get_filename_component(file_name ${src} NAME)
        if(file_name IN_LIST ARG_EXCLUDE)
            continue()
        endif()
        if(file_name MATCHES "_test\\.cpp$")
            list(APPEND test_sources ${src})
        else()
            list(APPEND lib_sources ${src})
        endif()
    endforeach()

    if(NOT lib_sources)
        return()  # a component whose first sources have not landed yet
    endif()
    add_library(kr-${name} STATIC ${lib_sources})
    target_include_directories(kr-${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    # Components that have no sources yet are skipped until they land.
    set(deps "")
    foreach(dep IN LISTS ARG_DEPS)
        if(dep MATCHES "^kr-")
            list(APPEND deps "$<TARGET_NAME_IF_EXISTS:${dep}>")
        else()
            list(APPEND deps ${dep})
        endif()
    endforeach()
    target_link_libraries(kr-${name} PUBLIC ${deps} PRIVATE kr_flags)
    set_property(GLOBAL APPEND PROPERTY KR_LIBS kr-${name})

    if(KR_BUILD_TESTS AND test_sources)
        add_executable(kr-${name}-test ${test_sources})
        target_link_libraries(kr-${name}-test PRIVATE kr-${name} kr-testsupport ${ARG_TEST_DEPS}
            GTest::gmock_main kr_flags)
        list(JOIN KR_GPU_TESTS ":" gpu_filter)
        gtest_discover_tests(kr-${name}-test
            DISCOVERY_MODE PRE_TEST
            TEST_FILTER "-${gpu_filter}"
            WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
            PROPERTIES ENVIRONMENT "KR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
        gtest_discover_tests(kr-${name}-test
            DISCOVERY_MODE PRE_TEST
            TEST_FILTER "${gpu_filter}"
            WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
            PROPERTIES ENVIRONMENT "KR_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS gpu
                ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::detect_leaks=0")
    endif()
endfunction()
