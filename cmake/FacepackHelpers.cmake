# facepack_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l])
# Builds one GoogleTest program and registers its cases with ctest.
function(facepack_add_gtest name)
  cmake_parse_arguments(T "" "PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT FACEPACK_BUILD_TESTS)
    return()
  endif()
  find_package(GTest QUIET)
  if(NOT GTest_FOUND AND NOT TARGET GTest::gtest)
    # Cross builds find no prebuilt GoogleTest; build Debian's sources.
    set(_gtest_src /usr/src/googletest)
    if(NOT EXISTS ${_gtest_src}/CMakeLists.txt)
      message(FATAL_ERROR "GoogleTest not found (install googletest)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${_gtest_src} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${T_PREFIX}"
    PROPERTIES LABELS "${T_LABELS}")
endfunction()

# facepack_add_fuzzer(NAME SOURCES a.cpp LIBS lib1 CORPUS dir [REPLAY_ONLY] [LABELS l])
# One fuzz target (a source defining LLVMFuzzerTestOneInput). With
# FACEPACK_FUZZ it becomes the libFuzzer program NAME; in builds with tests
# it becomes NAME_replay, run by ctest over the seed corpus in CORPUS.
# REPLAY_ONLY: no libFuzzer program (another build of a library the real
# target already covers).
function(facepack_add_fuzzer name)
  cmake_parse_arguments(F "REPLAY_ONLY" "CORPUS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(FACEPACK_FUZZ)
    if(F_REPLAY_ONLY)
      return()
    endif()
    # The libraries are instrumented by the build's own flags (see the top
    # CMakeLists.txt); only the program links libFuzzer's runtime and main.
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  elseif(FACEPACK_BUILD_TESTS)
    add_executable(${name}_replay ${F_SOURCES})
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS} facepack_fuzz_replay)
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES LABELS "fuzz-replay;${F_LABELS}")
  endif()
endfunction()
