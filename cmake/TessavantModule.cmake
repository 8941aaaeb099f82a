# tessavant_module(<target> DEPS <libs...> TEST_DEPS <libs...> [TEST_PROPERTIES <prop value...>])
#
# Builds every .cc below the calling folder (outside tests/ folders, and except program entry points
# named *_main.cc) into one library, and every tests/*_test.cc below it into one GoogleTest program
# registered with CTest; other .cc files under tests/ are test helpers linked into that program. Includes are written
# from the repository root: #include "quom-common/id.h". TEST_PROPERTIES are set on each of the
# program's tests.
# Tests are named <target>.<Suite>, one per GoogleTest suite (see tessavant_add_gtest_program), so
# `ctest -R <target>` selects one module; `<target>_tests --gtest_filter=<Suite>.<Case>` runs one case.
function(tessavant_module target)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;TEST_PROPERTIES" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(sources)
  set(tests)
  foreach(src IN LISTS all_sources)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    if(rel MATCHES "(^|/)tests/")
      if(rel MATCHES "_test\\.cc$")
        list(APPEND tests ${src})
      else()
        list(APPEND test_support ${src})
      endif()
    elseif(NOT rel MATCHES "(^|/)bench/" AND NOT rel MATCHES "_main\\.cc$")
      list(APPEND sources ${src})
    endif()
  endforeach()

  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${M_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()

  if(tests)
    add_executable(${target}_tests ${tests} ${test_support})
    target_link_libraries(${target}_tests PRIVATE ${target} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    tessavant_add_gtest_program(${target}_tests PREFIX "${target}." PROPERTIES ${M_TEST_PROPERTIES})
  endif()
endfunction()

# tessavant_add_gtest_program(<target> PREFIX <prefix> [PROPERTIES <prop value...>])
#
# Registers the GoogleTest program <target> with CTest, one test per suite, <prefix><Suite>, and
# one per listed slow case (cmake/GTestSuites.cmake). The suites are listed when CTest starts, again
# whenever the program was rebuilt, so new suites need no configure step.
function(tessavant_add_gtest_program target)
  cmake_parse_arguments(G "" "PREFIX" "PROPERTIES" ${ARGN})
  if(TESSAVANT_SANITIZE OR TESSAVANT_FUZZ)
    # A sanitized test program is big: as a position-independent one it would spend half of its
    # start applying millions of relocations, and every suite starts it once.
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  set(lister "${PROJECT_SOURCE_DIR}/cmake/GTestSuites.cmake")
  set(exe "$<TARGET_FILE:${target}>")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"if(EXISTS [==[${exe}]==])
  if(NOT EXISTS [==[${base}.cmake]==] OR
     NOT [==[${base}.cmake]==] IS_NEWER_THAN [==[${exe}]==] OR
     NOT [==[${base}.cmake]==] IS_NEWER_THAN [==[${lister}]==] OR
     NOT [==[${base}.cmake]==] IS_NEWER_THAN \${CMAKE_CURRENT_LIST_FILE})
    include([==[${lister}]==])
    tessavant_write_gtest_suites(EXECUTABLE [==[${exe}]==]
      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==] PREFIX [==[${G_PREFIX}]==]
      OUTPUT [==[${base}.cmake]==] PROPERTIES [==[${G_PROPERTIES}]==])
  endif()
  include([==[${base}.cmake]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
