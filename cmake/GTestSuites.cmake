# Run by CTest before the tests (see tessavant_add_gtest_program): lists a GoogleTest program's
# cases and registers one test per suite, <prefix><Suite>, which runs the suite's cases in one
# process. A start of a big sanitized program costs most of a second, so one process per case
# would spend more time starting than testing. The gtest output of a failing suite names the
# failing cases.

# Cases that take tens of seconds under the sanitizers, as regular expressions over
# <prefix><Suite>.<Case>. Each runs as its own test, <prefix><Suite>.<Case>, that CTest starts
# before the others, so that with -j they do not finish last and keep the time limit of one case.
set(TESSAVANT_SLOW_CASES
  "quom_btree\\.BTreeModel/[0-9]+\\.HundredThousandRandomEditsAgreeWithAVector"
  "quom_internal\\.EntryValue\\.DeepValueDecodesAndEncodesOnASmallStack"
  "quom_internal\\.MovableListStateRandom\\.LocalOpsAndDiffsMatchAModel"
  "quom_internal\\.RichtextModel\\..*"
  "quom_internal\\.RopeReplay\\.RandomEditsMatchAListOfUnits"
  "quom_internal\\.RoundTrip\\.RandomMapAndListStatesAreByteIdentical"
  "quom_internal\\.TreeStateTest\\.DeepChainsAreWalkedAndReleasedWithoutRecursion"
  "quom_kv_store\\.MemKvStoreModel\\.MatchesALayeredMap"
  "quom_kv_store\\.SsTableModel\\.ScansFromBothEndsMatchAMap"
  "tessavant_files\\.FingerprintRead\\.ExitWhileHashingIsAnOrdinaryExit"
  "tessavant_formats\\.Workbook\\.OneMillionCells"
)

function(tessavant_write_gtest_suites)
  cmake_parse_arguments(G "" "EXECUTABLE;WORKING_DIRECTORY;PREFIX;OUTPUT" "PROPERTIES" ${ARGN})
  execute_process(
    COMMAND "${G_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${G_WORKING_DIRECTORY}"
    TIMEOUT 60
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot list the tests of ${G_EXECUTABLE} (${result}):\n${listing}${errors}")
  endif()

  # Suite lines start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = ..."),
  # case lines are indented ("  Case" or "  Case/0  # GetParam() = ..."). Parameter values may
  # hold list separators or brackets, which only the comments can contain.
  string(REGEX REPLACE "[][;\\\\]" "_" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(script "")
  set(suite "")
  set(cases "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
      set(next_suite "${CMAKE_MATCH_1}")
      _tessavant_add_suite()
      set(suite "${next_suite}")
      set(cases "")
    elseif(line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)")
      list(APPEND cases "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  _tessavant_add_suite()
  file(WRITE "${G_OUTPUT}" "${script}")
endfunction()

# Appends the tests of the suite just listed to the script: one for each slow case, one for the
# other cases. The case count is the suite's COST, so that the big suites start early too.
macro(_tessavant_add_suite)
  set(rest "")
  set(slow "")
  foreach(case IN LISTS cases)
    set(is_slow FALSE)
    foreach(pattern IN LISTS TESSAVANT_SLOW_CASES)
      if("${G_PREFIX}${suite}.${case}" MATCHES "^(${pattern})$")
        set(is_slow TRUE)
      endif()
    endforeach()
    if(is_slow)
      _tessavant_add_test("${G_PREFIX}${suite}.${case}" "${suite}.${case}" 1000)
      list(APPEND slow "${suite}.${case}")
    else()
      list(APPEND rest "${case}")
    endif()
  endforeach()
  list(LENGTH rest count)
  if(count GREATER 0)
    set(filter "${suite}.*")
    if(NOT slow STREQUAL "")
      list(JOIN slow ":" excluded)
      string(APPEND filter "-${excluded}")
    endif()
    _tessavant_add_test("${G_PREFIX}${suite}" "${filter}" ${count})
  endif()
endmacro()

macro(_tessavant_add_test name filter cost)
  string(APPEND script
    "add_test([==[${name}]==] [==[${G_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES"
    " WORKING_DIRECTORY [==[${G_WORKING_DIRECTORY}]==] COST ${cost}")
  foreach(property IN LISTS G_PROPERTIES)
    string(APPEND script " [==[${property}]==]")
  endforeach()
  string(APPEND script ")\n")
endmacro()
