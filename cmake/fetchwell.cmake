# Shared build settings and the helpers every folder uses.

add_compile_options(-Wall -Wextra -fno-strict-aliasing)
# GCC 12 at -O3 reports overlapping copies inside std::string's own inlined code
# (GCC bug 105651: string concatenations and assigns); none of them is real.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
if(WERROR)
  add_compile_options(-Werror)
endif()
if(FW_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FW_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Coverage feedback for the fuzzers; only the fuzzer programs link libFuzzer's main.
  # The coverage hooks need a sanitizer runtime at link time: ASan unless TSan was asked.
  add_compile_options(-fsanitize=fuzzer-no-link)
  if(NOT ASAN AND NOT TSAN)
    message(STATUS "FW_FUZZ: turning on ASAN for the fuzzers' sanitizer runtime")
    set(ASAN ON)
  endif()
endif()

if(ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(LIBUV REQUIRED IMPORTED_TARGET libuv)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
find_library(LIBEV_LIBRARY ev REQUIRED)
find_path(LIBEV_INCLUDE_DIR ev.h REQUIRED)
add_library(fw_libev INTERFACE)
target_link_libraries(fw_libev INTERFACE ${LIBEV_LIBRARY})
target_include_directories(fw_libev SYSTEM INTERFACE ${LIBEV_INCLUDE_DIR})
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
add_library(fw_mbedcrypto INTERFACE)
target_link_libraries(fw_mbedcrypto INTERFACE ${MBEDCRYPTO_LIBRARY})
if(FW_BENCH)
  find_package(benchmark REQUIRED)
endif()

# fw_library(NAME DEPS ... [EXCLUDE subfolder ...]): one static library made of every
# .c/.cpp below the calling folder, except tests/, fuzz/, bench/ and the subfolders
# named after EXCLUDE (libraries of their own). Headers sit beside their sources
# and are included by their path from the project root ("runtime/platform/wyr_thread.h").
function(fw_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  # Filtered on the path below the library's folder: the checkout itself may lie in a
  # folder named tests, fuzz or bench.
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "(^|/)(tests|fuzz|bench)/")
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${sub}/")
  endforeach()
  list(TRANSFORM srcs PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# fw_tests(LIB DEPS ...): the GoogleTest program LIB_tests made of tests/**/*.cpp of
# the calling folder; every test case becomes one CTest test labelled with LIB.
function(fw_tests lib)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/tests/helpers/")
  if(NOT srcs)
    return()
  endif()
  add_executable(${lib}_tests ${srcs})
  target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  # runtime/tests/support/ holds the test helpers every folder's tests may use
  # (engine thread harness, TLS peers, temporary folders, the statistics fake);
  # they are included by file name.
  target_include_directories(${lib}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                             ${PROJECT_SOURCE_DIR}/runtime/tests/support)
  # NO_PRETTY_VALUES: a case without a name generator keeps its index in the CTest
  # name instead of a dump of its bytes (pointers make that differ from run to run).
  gtest_discover_tests(${lib}_tests
    DISCOVERY_TIMEOUT 120
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${lib} TIMEOUT 300)
endfunction()

# fw_test_helper(LIB NAME DEPS ...): a program the tests of LIB start themselves (a
# writer that a kill -9 test kills at a random moment, say), made of
# tests/helpers/NAME.cpp and linked with LIB. Call it after fw_tests: the test program
# depends on it and gets its path as the text macro FW_HELPER_<NAME upper-cased>.
function(fw_test_helper lib name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(target ${lib}_${name})
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/tests/helpers/${name}.cpp)
  target_link_libraries(${target} PRIVATE ${lib} ${ARG_DEPS})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                             ${PROJECT_SOURCE_DIR}/runtime/tests/support)
  if(TARGET ${lib}_tests)
    add_dependencies(${lib}_tests ${target})
    string(TOUPPER ${name} upper)
    target_compile_definitions(${lib}_tests PRIVATE FW_HELPER_${upper}="$<TARGET_FILE:${target}>")
  endif()
endfunction()

# fw_fuzz(LIB NAME): the fuzz target fuzz/NAME.cpp of the calling folder (it defines
# LLVMFuzzerTestOneInput) linked with LIB twice over: as NAME_driver, a program that
# feeds it the seed files of fuzz/NAME_seeds/ and a few thousand deterministic mutations
# of them, registered as a CTest test so that every build runs it briefly (under ASan
# in the ASan build); and, with FW_FUZZ, as the libFuzzer program NAME_fuzzer for long
# runs by hand (configure with CC=clang CXX=clang++ -DFW_FUZZ=ON, ASAN=ON recommended):
#   mkdir -p corpus && ./NAME_fuzzer -max_total_time=600 corpus path/to/fuzz/NAME_seeds
# (libFuzzer writes what it finds into the first folder, so keep the seeds second).
function(fw_fuzz lib name)
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}.cpp)
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}_seeds)
  add_executable(${name}_driver ${src} ${PROJECT_SOURCE_DIR}/runtime/fuzz/fuzz_driver.cpp)
  target_link_libraries(${name}_driver PRIVATE ${lib})
  add_test(NAME fuzz.${name} COMMAND ${name}_driver ${seeds} 20000)
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  if(FW_FUZZ)
    add_executable(${name}_fuzzer ${src})
    target_link_libraries(${name}_fuzzer PRIVATE ${lib})
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()
