# brem_add_unit_test(NAME <name> KIND gtest|qtest|program SOURCES <file>...
#                    [LIBS <target>...] [ENV <VAR=value>...] [ARGS <argument>...]
#                    [HARNESS <command>...] [VARIANTS <argument>...])
#
# Builds and registers one test program; every test of the project goes through here.
# - gtest: natively each test runs on its own; qtest: the program runs whole, on Qt's offscreen
#   platform unless a harness gives it a display; program: a plain program, passed when it ends
#   with status 0. In the Windows build a gtest or qtest program runs under Wine
#   (tests/harness/wine-tests.sh), where each test that wants the plug gets a plug of its own,
#   linked as a COM port.
# - HARNESS: the program runs as the last argument of that command instead (an X server of its
#   own, Wine's virtual desktop). With VARIANTS, one test <name>_<variant> for each, the variant
#   passed to the harness before the program.

set(BREM_TEST_HARNESS ${CMAKE_CURRENT_LIST_DIR}/../tests/harness)
# A sanitizer build runs the port's operations some five times slower (1,000 opens, each with its
# look for other holders, take 19 s natively and 108 s under ASan): its tests get three times as
# long before a time-out ends them.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    set(BREM_TIMEOUT_FACTOR 3)
else()
    set(BREM_TIMEOUT_FACTOR 1)
endif()

function(brem_add_unit_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;KIND" "SOURCES;LIBS;ENV;ARGS;HARNESS;VARIANTS")
    add_executable(${arg_NAME} ${arg_SOURCES})
    target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBS})
    if(arg_KIND STREQUAL "qtest")
        set_target_properties(${arg_NAME} PROPERTIES AUTOMOC ON)
        target_link_libraries(${arg_NAME} PRIVATE Qt6::Test)
        # A harness brings its own display and says which platform the program runs on.
        if(NOT arg_HARNESS)
            list(APPEND arg_ENV "QT_QPA_PLATFORM=offscreen")
        endif()
    elseif(arg_KIND STREQUAL "gtest")
        target_link_libraries(${arg_NAME} PRIVATE GTest::gtest_main)
    elseif(NOT arg_KIND STREQUAL "program")
        message(FATAL_ERROR "brem_add_unit_test(${arg_NAME}): KIND is gtest, qtest or program")
    endif()

    # Under Wine every harness copies one prefix made once for the build.
    if(CMAKE_CROSSCOMPILING)
        list(APPEND arg_ENV "BREM_WINE_TEMPLATE=${CMAKE_BINARY_DIR}/wine-template")
    endif()

    set(tests)
    if(arg_HARNESS AND arg_VARIANTS)
        foreach(variant ${arg_VARIANTS})
            add_test(NAME ${arg_NAME}_${variant}
                     COMMAND ${arg_HARNESS} ${variant} $<TARGET_FILE:${arg_NAME}> ${arg_ARGS})
            list(APPEND tests ${arg_NAME}_${variant})
        endforeach()
    elseif(arg_HARNESS)
        add_test(NAME ${arg_NAME} COMMAND ${arg_HARNESS} $<TARGET_FILE:${arg_NAME}> ${arg_ARGS})
        list(APPEND tests ${arg_NAME})
    elseif(CMAKE_CROSSCOMPILING AND NOT arg_KIND STREQUAL "program")
        add_test(NAME ${arg_NAME}_wine
                 COMMAND bash ${BREM_TEST_HARNESS}/wine-tests.sh ${arg_KIND}
                         $<TARGET_FILE:${arg_NAME}> ${BREM_NATIVE_BUILD_DIR}/tools/loopplug)
        # A fresh Wine prefix alone can take minutes on a slow machine.
        set_tests_properties(${arg_NAME}_wine PROPERTIES TIMEOUT 1800)
        list(APPEND tests ${arg_NAME}_wine)
    elseif(arg_KIND STREQUAL "gtest")
        math(EXPR timeout "120 * ${BREM_TIMEOUT_FACTOR}")
        set(properties TIMEOUT ${timeout})
        if(arg_ENV)
            list(APPEND properties ENVIRONMENT "${arg_ENV}")
        endif()
        gtest_discover_tests(${arg_NAME} PROPERTIES ${properties})
    else()
        add_test(NAME ${arg_NAME} COMMAND ${arg_NAME} ${arg_ARGS}
                 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        math(EXPR timeout "300 * ${BREM_TIMEOUT_FACTOR}")
        set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${timeout})
        list(APPEND tests ${arg_NAME})
    endif()
    if(tests AND arg_ENV)
        set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${arg_ENV}")
    endif()
endfunction()
