# Shared build helpers.

# Warnings for targets made of our own code.
function(orv_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
    if(ORV_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

if(ORV_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR ORV_SANITIZE)
        message(FATAL_ERROR "ORV_FUZZ needs clang (CC=clang CXX=clang++) and no ORV_SANITIZE")
    endif()
    # Everything is instrumented for coverage; only the fuzz targets bring
    # libFuzzer's main (orv_add_fuzzer).
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer -g -O1)
    add_link_options(-fsanitize=address,undefined)
elseif(ORV_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -g -O1)
    add_link_options(-fsanitize=thread)
elseif(ORV_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -g -O1)
    add_link_options(-fsanitize=address,undefined)
endif()

# orv_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [GUI] [SANITIZE])
# Builds one Qt Test executable and registers it with ctest. GUI tests run on
# the offscreen platform. SANITIZE marks a test that the sanitizer builds run;
# in a sanitizer build only such tests are built and run.
function(orv_add_test)
    cmake_parse_arguments(T "GUI;SANITIZE" "NAME;WORKDIR" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    # A sanitizer build still defines the target, so a test folder may set
    # its properties, but neither builds nor runs it.
    if(ORV_SANITIZE AND NOT T_SANITIZE)
        add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
        target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
        return()
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
    orv_warnings(${T_NAME})
    set_property(GLOBAL APPEND PROPERTY ORV_RUN_TESTS ${T_NAME})
    if(NOT T_WORKDIR)
        set(T_WORKDIR ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${T_WORKDIR})
    set(env "QT_QPA_PLATFORM=offscreen" "QT_LOGGING_RULES=qt.qpa.*=false" ${T_ENV})
    if(ORV_SANITIZE STREQUAL "thread")
        list(APPEND env "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
    endif()
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()

# Adds every subdirectory of the current folder that has a CMakeLists.txt, so
# a new area of tests or code joins the build without editing this folder.
function(orv_add_subdirectories)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# orv_layer(target LIBS lib ...)
# One library per source folder, made of every source file in it, so a new
# unit joins its layer without editing the build. A folder with no sources
# yet gives an interface library, so the layers above can already link it.
function(orv_layer target)
    cmake_parse_arguments(L "" "" "LIBS;PUBLIC_INCLUDES" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
        ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui
        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    set(compiled ${sources})
    list(FILTER compiled INCLUDE REGEX "\\.(c|cpp)$")
    if(compiled)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${L_PUBLIC_INCLUDES})
        target_link_libraries(${target} PUBLIC ${L_LIBS})
        orv_warnings(${target})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${L_LIBS})
    endif()
endfunction()

# orv_tests_target(): the target `orv_tests` builds what ctest runs: every
# registered test and the programs and drop-ins that tests start. Sanitizer
# builds build only this, not the whole program.
function(orv_tests_target)
    get_property(tests GLOBAL PROPERTY ORV_RUN_TESTS)
    add_custom_target(orv_tests)
    if(tests)
        add_dependencies(orv_tests ${tests})
    endif()
    foreach(helper dfu-engine orv_sim_libusb)
        if(TARGET ${helper})
            add_dependencies(orv_tests ${helper})
        endif()
    endforeach()
endfunction()

# orv_add_fuzzer(name [SOURCES extra.cpp ...] [LIBS lib ...])
# One fuzz target from <name>/fuzz_<name>.cpp in the fuzz folder, which
# defines LLVMFuzzerTestOneInput (and may define LLVMFuzzerInitialize). With
# ORV_FUZZ it is a libFuzzer program; in the normal build a plain main feeds
# it every file of <name>/corpus, and ctest runs that as fuzz_<name>.
function(orv_add_fuzzer name)
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    set(target fuzz_${name})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_${name}.cpp ${F_SOURCES})
    target_link_libraries(${target} PRIVATE orv_fuzz_support ${F_LIBS})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
    if(ORV_FUZZ)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        add_dependencies(orv_fuzzers ${target})
        set_property(GLOBAL APPEND PROPERTY ORV_FUZZ_TARGETS "${name}=${corpus}")
        return()
    endif()
    target_link_libraries(${target} PRIVATE orv_fuzz_replay)
    orv_warnings(${target})
    if(NOT EXISTS ${corpus})
        message(FATAL_ERROR "fuzz target ${name} has no seed corpus folder ${corpus}")
    endif()
    set_property(GLOBAL APPEND PROPERTY ORV_RUN_TESTS ${target})
    add_test(NAME ${target} COMMAND ${target} ${corpus})
    set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT 120
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false")
endfunction()
