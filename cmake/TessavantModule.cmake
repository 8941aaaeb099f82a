# tessavant_module(<target> DEPS <libs...> TEST_DEPS <libs...> [TEST_PROPERTIES <prop value...>])
#
# Builds every .cc below the calling folder (outside tests/ folders, and except program entry points
# named *_main.cc) into one library, and every tests/*_test.cc below it into one GoogleTest program
# registered with CTest; other .cc files under tests/ are test helpers linked into that program. Includes are written
# from the repository root: #include "quom-common/id.h". TEST_PROPERTIES are set on each of the
# program's tests, as gtest_discover_tests' PROPERTIES.
# Tests are named <target>.<Suite>.<Case>, so `ctest -R <target>` selects one module.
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
    set(properties)
    if(M_TEST_PROPERTIES)
      set(properties PROPERTIES ${M_TEST_PROPERTIES})
    endif()
    gtest_discover_tests(${target}_tests TEST_PREFIX "${target}." DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60 ${properties})
  endif()
endfunction()
