# Every program relinks after a library changes, so the linker sets the pace of an incremental
# build; lld links these programs several times faster than ld.bfd.
find_program(CORVANE_LLD ld.lld)
if(CORVANE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The standard headers nearly every file includes, plus a target's own heavy ones (CLI11, the JSON
# library, Asio, Qt), parsed once per target instead of once per file. Worth it only for targets of
# several files: a precompiled header costs about one compile of its own.
set(CORVANE_COMMON_HEADERS <algorithm> <array> <chrono> <cstdint> <cstring> <functional> <memory>
  <optional> <string> <string_view> <vector>)
function(corvane_precompile target)
  target_precompile_headers(${target} PRIVATE ${CORVANE_COMMON_HEADERS} ${ARGN})
  # What ccache needs to cache a file compiled with a precompiled header (scripts/setup sets the
  # sloppiness it needs too).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# Files of a target compiled in batches: the CLI11 and JSON templates every command instantiates are
# then generated once a batch instead of once a file (a batch of 4 command files: 24 s of CPU, against
# 80 s one by one). Only for targets whose files include the heavy headers; touching one file then
# recompiles its batch.
function(corvane_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
endfunction()

# Qt targets get moc and the strict string/keyword defines; non-Qt targets stay free of autogen.
function(corvane_qt_target target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON AUTOUIC OFF)
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_KEYWORDS)
endfunction()

# A GoogleTest binary registered with ctest. Tests that open the fixed ports run under
# scripts/test, which puts the whole run in a private network namespace.
function(corvane_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} corvane_test_support GTest::gtest GTest::gtest_main)
  list(FILTER T_SOURCES INCLUDE REGEX "\\.cpp$")
  list(LENGTH T_SOURCES source_count)
  if(source_count GREATER 2)
    corvane_precompile(${name} <gtest/gtest.h>)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  corvane_add_test(${name} $<TARGET_FILE:${name}>)
endfunction()

# Registers a test that runs in a network namespace of its own (scripts/netns-run).
function(corvane_add_test name)
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/netns-run ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
