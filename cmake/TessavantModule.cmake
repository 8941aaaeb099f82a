# With TESSAVANT_UNITY on, a module's sources are compiled in batches: each batch is one generated
# file that includes several .cc files of one folder, so the headers they share (the engine's,
# GoogleTest's) are parsed and instantiated once per batch instead of once per file. A .cc file's
# helpers therefore live in one translation unit with its neighbours': they keep distinct names.
option(TESSAVANT_UNITY "Compile each module's sources in batches of one folder's files" OFF)
# The libraries' own sources are batched only when this is on too. A batch is a large unit to g++,
# which then holds back inlining that would grow it (inline-unit-growth): the engine's typing path
# ran about 11% more instructions from batched libraries. An optimised build therefore raises the
# size from which a unit counts as large (large-unit-insns) for the libraries, past any batch: the
# typing path then runs no more instructions than from files compiled one by one.
option(TESSAVANT_UNITY_LIBRARIES "With TESSAVANT_UNITY, batch the libraries' sources as well" OFF)
set(TESSAVANT_UNITY_BATCH 16 CACHE STRING "Most .cc files in one batch of TESSAVANT_UNITY")

# tessavant_unity_sources(<target> <list-var> <sources...>)
#
# Sets <list-var> to the files to compile for <target>: <sources> themselves when TESSAVANT_UNITY is
# off, else one generated batch file per group of at most TESSAVANT_UNITY_BATCH files of a folder
# (files marked SKIP_UNITY_BUILD_INCLUSION, and a folder's lone file, stay as they are). The batch
# files include the sources by their path from the repository root, so their text, and the compiler
# cache's key, is the same in every checkout; they are rewritten only when their text changes.
function(tessavant_unity_sources target out_var)
  set(files ${ARGN})
  if(NOT TESSAVANT_UNITY OR NOT files)
    set(${out_var} ${files} PARENT_SCOPE)
    return()
  endif()
  set(absolute)
  foreach(src IN LISTS files)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND absolute ${src})
  endforeach()
  set(files ${absolute})
  list(SORT files)
  set(result)
  set(dirs)
  foreach(src IN LISTS files)
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      list(APPEND result ${src})
    else()
      get_filename_component(dir ${src} DIRECTORY)
      list(APPEND dirs ${dir})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(dir IN LISTS dirs)
    set(group)
    foreach(src IN LISTS files)
      get_filename_component(src_dir ${src} DIRECTORY)
      get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
      if(src_dir STREQUAL dir AND NOT skip)
        list(APPEND group ${src})
      endif()
    endforeach()
    list(LENGTH group count)
    if(count EQUAL 1)
      list(APPEND result ${group})
      continue()
    endif()
    # Batches of even size: a folder of 9 files makes two of 5 and 4, not 8 and 1.
    math(EXPR batches "(${count} + ${TESSAVANT_UNITY_BATCH} - 1) / ${TESSAVANT_UNITY_BATCH}")
    math(EXPR per_batch "(${count} + ${batches} - 1) / ${batches}")
    file(RELATIVE_PATH rel_dir ${PROJECT_SOURCE_DIR} ${dir})
    string(REGEX REPLACE "[^A-Za-z0-9_]" "_" stem "${rel_dir}")
    set(index 0)
    set(batch 0)
    set(content "")
    foreach(src IN LISTS group)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
      string(APPEND content "#include \"${rel}\"\n")
      math(EXPR index "${index} + 1")
      math(EXPR in_batch "${index} % ${per_batch}")
      if(in_batch EQUAL 0 OR index EQUAL count)
        set(unity_file ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}/${stem}_${batch}.cc)
        file(CONFIGURE OUTPUT ${unity_file} CONTENT "${content}" @ONLY)
        list(APPEND result ${unity_file})
        math(EXPR batch "${batch} + 1")
        set(content "")
      endif()
    endforeach()
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# tessavant_module(<target> DEPS <libs...> TEST_DEPS <libs...> [TEST_PROPERTIES <prop value...>]
#                  [EXCLUDE <subfolder...>])
#
# Builds every .cc below the calling folder (outside tests/ folders and the EXCLUDE subfolders, which
# are modules of their own, and except program entry points named *_main.cc, tests/ ones included)
# into one library, and every tests/*_test.cc below it into one GoogleTest program
# registered with CTest; other .cc files under tests/ are test helpers linked into that program. Includes are written
# from the repository root: #include "quom-common/id.h". TEST_PROPERTIES are set on each of the
# program's tests.
# Tests are named <target>.<Suite>, one per GoogleTest suite (see tessavant_add_gtest_program), so
# `ctest -R <target>` selects one module; `<target>_tests --gtest_filter=<Suite>.<Case>` runs one case.
function(tessavant_module target)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;TEST_PROPERTIES;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(sources)
  set(tests)
  foreach(src IN LISTS all_sources)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    set(excluded OFF)
    foreach(folder IN LISTS M_EXCLUDE)
      if(rel MATCHES "^${folder}/")
        set(excluded ON)
      endif()
    endforeach()
    if(excluded OR rel MATCHES "_main\\.cc$")
      # Another module's, or a program's entry point.
    elseif(rel MATCHES "(^|/)tests/")
      if(rel MATCHES "_test\\.cc$")
        list(APPEND tests ${src})
      else()
        list(APPEND test_support ${src})
      endif()
    elseif(NOT rel MATCHES "(^|/)bench/")
      list(APPEND sources ${src})
    endif()
  endforeach()

  if(TESSAVANT_UNITY_LIBRARIES)
    tessavant_unity_sources(${target} sources ${sources})
  endif()
  if(tests)
    tessavant_unity_sources(${target}_tests tests ${tests} ${test_support})
    set(test_support)
  endif()

  if(sources)
    add_library(${target} STATIC ${sources})
    # The sanitized build's speed is nobody's figure: it keeps g++'s limit and compiles faster.
    if(TESSAVANT_UNITY AND TESSAVANT_UNITY_LIBRARIES AND NOT TESSAVANT_SANITIZE
       AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE --param=large-unit-insns=200000)
    endif()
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
    tessavant_test_program_optimisation(${target}_tests)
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

# tessavant_test_program_optimisation(<target>)
#
# A test program's own files are most of the compiling (GoogleTest's macros and the many templates
# each test instantiates), and their code's speed matters less than that of the libraries they
# test: the optimised and sanitized builds compile them at -Og, a quarter to a third faster than the
# libraries' -O2 or sanitized -O1. (-O0 saves little more and made the sanitized tests three times
# slower; at -O1 g++ reports uninitialised moves out of std::variant that are not there.)
function(tessavant_test_program_optimisation target)
  if(TESSAVANT_SANITIZE)
    target_compile_options(${target} PRIVATE -Og)
  else()
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Og>)
  endif()
endfunction()
