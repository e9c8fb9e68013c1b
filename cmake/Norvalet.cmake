# Helpers that keep each component's CMakeLists short and alike. Every source is named: a file
# that is listed but missing stops the configuration instead of silently leaving a test out.

# The test programs whose every case is labelled slow: volume runs, runs of the real programs
# on the installed models and the comparisons with the reference runtime, with the tools that
# only they need. The sanitizer stage runs none of those cases, so it does not build them either.
option(NORVALET_BUILD_SLOW_TESTS "Build the test programs whose every case is labelled slow" ON)

# The sanitizer stage of scripts/test builds the core's and the recognizer's test programs and
# runs every case of them but the slow ones and the environment runs labelled reached_elsewhere.
# Building and running those programs here as well compiled each one twice and ran each case
# twice, for nothing more checked. NORVALET_SANITIZER_BUILD names that stage's build folder,
# configured first: every configure lists the test programs it builds in test_programs.txt, and
# with that list this build leaves out each of those programs whose every case the sanitizer
# stage runs, and labels "sanitized" the cases that stage runs of the programs it still builds
# (for their slow cases, their environment runs that the stage leaves out, their runs on emulated
# processors); the default test preset leaves the label out. Empty (a developer's own build):
# every test program is built and run here.
set(NORVALET_SANITIZER_BUILD "" CACHE PATH
  "Build folder of the sanitizer stage whose test programs this build leaves to it")
set(NORVALET_SANITIZED_PROGRAMS "")
if(NORVALET_SANITIZER_BUILD)
  get_filename_component(norvalet_sanitized_list test_programs.txt
    ABSOLUTE BASE_DIR ${NORVALET_SANITIZER_BUILD})
  if(EXISTS ${norvalet_sanitized_list})
    file(STRINGS ${norvalet_sanitized_list} NORVALET_SANITIZED_PROGRAMS)
    # A test program that build gains or drops configures this one again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${norvalet_sanitized_list})
  else()
    # That build was removed: this one builds and runs every test program again.
    message(WARNING "NORVALET_SANITIZER_BUILD: no ${norvalet_sanitized_list}; every test "
      "program is built here")
  endif()
endif()

# norvalet_test_labels(<program> <labels variable> [HERE])
# Called for each registration of a test program with the labels it is to carry. Where the
# sanitizer stage runs the registration (a program of that build, neither slow nor
# reached_elsewhere, nor HERE: a run the sanitizers cannot take, such as under an emulator), the
# label "sanitized" joins the list; otherwise the program is built here for it.
function(norvalet_test_labels program labels_var)
  cmake_parse_arguments(arg "HERE" "" "" ${ARGN})
  if(NOT program IN_LIST NORVALET_SANITIZED_PROGRAMS)
    return()
  endif()
  set(labels ${${labels_var}})
  if(arg_HERE OR "slow" IN_LIST labels OR "reached_elsewhere" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY NORVALET_TESTS_RUN_HERE ${program})
  else()
    list(APPEND labels sanitized)
    set(${labels_var} ${labels} PARENT_SCOPE)
  endif()
endfunction()

# Once every folder is read: this build's list of test programs, and the programs left to the
# sanitizer stage leave this build, their discovered cases with them.
function(norvalet_finish_tests)
  get_property(programs GLOBAL PROPERTY NORVALET_TEST_PROGRAMS)
  list(SORT programs)
  list(JOIN programs "\n" content)
  file(WRITE ${PROJECT_BINARY_DIR}/test_programs.txt.new "${content}\n")
  # Written only when it changes, so that a build that reads it configures again only then.
  file(COPY_FILE ${PROJECT_BINARY_DIR}/test_programs.txt.new
    ${PROJECT_BINARY_DIR}/test_programs.txt ONLY_IF_DIFFERENT)
  file(REMOVE ${PROJECT_BINARY_DIR}/test_programs.txt.new)
  get_property(here GLOBAL PROPERTY NORVALET_TESTS_RUN_HERE)
  foreach(program ${programs})
    if(NOT TARGET ${program} OR NOT program IN_LIST NORVALET_SANITIZED_PROGRAMS)
      continue()
    endif()
    if(program IN_LIST here)
      # A case's labels add up over the files that set them, so the cases that run here are
      # never labelled sanitized at all.
      get_target_property(cases ${program} NORVALET_CASES_HERE)
      set(condition "")
      if(cases)
        foreach(regex ${cases})
          string(APPEND condition " AND NOT test_name MATCHES [=[${regex}]=]")
        endforeach()
      endif()
      get_target_property(folder ${program} BINARY_DIR)
      # No constant in the condition: ctest reads the file with no policies set, where a TRUE
      # would be taken for a variable's name, with a warning at every case.
      file(WRITE ${folder}/${program}_sanitized.cmake
        "foreach(test_name IN LISTS ${program}_TESTS)\n"
        "  if(DEFINED test_name${condition})\n"
        "    set_tests_properties(\${test_name} PROPERTIES LABELS sanitized)\n"
        "  endif()\n"
        "endforeach()\n")
      continue()
    endif()
    set_target_properties(${program} PROPERTIES EXCLUDE_FROM_ALL ON)
    get_target_property(folder ${program} SOURCE_DIR)
    get_property(includes DIRECTORY ${folder} PROPERTY TEST_INCLUDE_FILES)
    list(FILTER includes EXCLUDE REGEX "/${program}(\\[[0-9]+\\]_include|_sanitized)\\.cmake$")
    set_property(DIRECTORY ${folder} PROPERTY TEST_INCLUDE_FILES ${includes})
  endforeach()
endfunction()
cmake_language(DEFER CALL norvalet_finish_tests)

# The warnings of the core, the test support and the other programs' non-Qt parts. A target
# takes them by linking norvalet_warnings privately; nothing is set for the whole build, so
# third-party code the build compiles keeps its own flags. A dropped Result or Status is an
# error, not a warning: it is a failure nobody looked at.
add_library(norvalet_warnings INTERFACE)
target_compile_options(norvalet_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers
  -Werror=unused-result)

# norvalet_units(<target>): the target's files compiled together as one unit, so that what they
# share (the standard library, the JSON and format libraries, the test framework, Qt and our own
# headers) is parsed once per target, and its inline functions and templates are compiled and
# optimised once instead of once per file: the parse was a third of a file's compile and the
# code generated for those shared functions half of the rest. NORVALET_UNIT_FILES caps the files
# of one unit (0: no cap). A file whose file-local names collide with another file's of the same
# target goes into a unit of its own with norvalet_unit_apart().
set(NORVALET_UNIT_FILES 0 CACHE STRING "At most this many files of a target in one unit (0: all)")
function(norvalet_units name)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # Inside a unit every file but the first counts as an included header, and GCC then warns
  # about each class whose members use the file's own anonymous namespace.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  # Files are added to some targets after this call (a kernel family, a window road), so the
  # units are formed once the folder's CMakeLists has been read.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL norvalet_form_units [[${name}]])")
endfunction()

# norvalet_unit_apart(<unit> <file>...): the files (of the current folder) compile in the unit
# <unit> of their target, apart from its other files.
function(norvalet_unit_apart unit)
  set_source_files_properties(${ARGN} PROPERTIES UNITY_GROUP ${unit})
endfunction()

function(norvalet_form_units name)
  get_target_property(sources ${name} SOURCES)
  set(count 0)
  foreach(source ${sources})
    if(NOT source MATCHES "\\.(c|cc|cpp|cxx)$")
      continue()
    endif()
    # CMake compiles a file with options, definitions or a unit of its own alone.
    get_source_file_property(own ${source} TARGET_DIRECTORY ${name} COMPILE_OPTIONS)
    get_source_file_property(group ${source} TARGET_DIRECTORY ${name} UNITY_GROUP)
    if(own OR group)
      continue()
    endif()
    set(unit 0)
    if(NORVALET_UNIT_FILES GREATER 0)
      math(EXPR unit "${count} / ${NORVALET_UNIT_FILES}")
    endif()
    set_source_files_properties(${source} TARGET_DIRECTORY ${name}
      PROPERTIES UNITY_GROUP ${name}_${unit})
    math(EXPR count "${count} + 1")
  endforeach()
endfunction()

# norvalet_library(<name> SOURCES ... [DEPS ...] [OWN_UNITS])
# A static library whose headers are included as "core/<component>/<file>.h".
# Where NORVALET_LIBRARY_UNITS is on (the core, the recognizer and the test support set it for
# their folders), the library's files compile as one unit (norvalet_units). A file with compile
# options of its own (one instruction set's kernels) is left alone; OWN_UNITS keeps a library's
# files apart (kernels whose files switch the instruction set by pragma).
function(norvalet_library name)
  cmake_parse_arguments(ARG "OWN_UNITS" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE norvalet_warnings)
  if(NORVALET_LIBRARY_UNITS AND NOT ARG_OWN_UNITS)
    norvalet_units(${name})
  endif()
endfunction()

# norvalet_executable(<name> SOURCES ... [DEPS ...])
# A program or a helper program of the tests.
function(norvalet_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} norvalet_warnings)
endfunction()

# Test code is built lighter than the code it tests, since it is half of what a cold build
# compiles: -Og, which compiles test bodies a quarter faster than -O1 and, unlike -O0, still
# defines the macros of an optimised build, so it can use a precompiled header made at -O2; and
# no debug information (GoogleTest reports the file and line of each failed check from its
# macros). The code under test keeps the build's own flags.
function(norvalet_test_code name)
  target_compile_options(${name} PRIVATE -Og -g0)
endfunction()

# A test program's files compiled as one unit (norvalet_units). A headers_test.cpp, whose point
# is what a component's headers include alone, stays out of the unit.
function(norvalet_test_units name)
  norvalet_units(${name})
endfunction()

# The test framework, the standard library and the JSON library, parsed once per build for every
# test program instead of once in each (some 3 CPU-s a program). The header's owner is a program,
# since a precompiled header serves only compiles of the same kind (position-independent
# executables here), under the same debug setting and the same macros it uses.
function(norvalet_test_pch name)
  if(NOT TARGET norvalet_test_precompiled)
    add_executable(norvalet_test_precompiled ${PROJECT_SOURCE_DIR}/cmake/test_precompiled.cpp)
    # The warnings too: -Wpedantic changes what the compiler predefines.
    target_link_libraries(norvalet_test_precompiled PRIVATE GTest::gmock GTest::gtest_main
      nlohmann_json::nlohmann_json norvalet_warnings)
    norvalet_test_code(norvalet_test_precompiled)
    target_precompile_headers(norvalet_test_precompiled
      PRIVATE ${PROJECT_SOURCE_DIR}/cmake/test_precompiled.h)
  endif()
  target_precompile_headers(${name} REUSE_FROM norvalet_test_precompiled)
endfunction()

# norvalet_test(<name> LABEL <label> SOURCES ... [DEPS ...] [TIMEOUT s])
# One GoogleTest program per component, whose cases CTest discovers one by one when the tests
# run (not at build time, which would start every program once more per build), under one label.
function(norvalet_test name)
  if(NOT NORVALET_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  foreach(source ${ARG_SOURCES})
    if(source MATCHES "(^|/)headers_test\\.cpp$")
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON
        SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main
    norvalet_tree_paths norvalet_warnings)
  norvalet_test_code(${name})
  norvalet_test_units(${name})
  norvalet_test_pch(${name})
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  set_property(GLOBAL APPEND PROPERTY NORVALET_TEST_PROGRAMS ${name})
  if(name IN_LIST NORVALET_SANITIZED_PROGRAMS)
    # The label sanitized is set once the discovered names are known (a second label does not
    # pass through the discovery's property list); norvalet_finish_tests writes the file, once
    # it knows which cases run here (norvalet_slow_cases, norvalet_uninstrumented_cases).
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
      ${CMAKE_CURRENT_BINARY_DIR}/${name}_sanitized.cmake)
  endif()
endfunction()

# norvalet_build_paths(<target> <macro> <program> [<macro> <program> ...])
# Gives <target> (a test or a benchmark) the path of each <program> (a program or a library the
# build makes, which it builds first) as the macro <macro>, a `const char*` expression: a call of
# norvalet::testsupport::BuildPath ("testing/support/tree_paths.h", which a file using the macro
# includes). The compile line holds only the path inside the build folder, so it is the same in
# every clone and the compiler cache serves a clone in another folder.
function(norvalet_build_paths target)
  if(NOT TARGET ${target})
    return()
  endif()
  set(pairs ${ARGN})
  set(definitions)
  while(pairs)
    list(POP_FRONT pairs macro program)
    set(relative "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${PROJECT_BINARY_DIR}>")
    list(APPEND definitions "${macro}=::norvalet::testsupport::BuildPath(\"${relative}\")")
    add_dependencies(${target} ${program})
  endwhile()
  target_compile_definitions(${target} PRIVATE ${definitions})
  target_link_libraries(${target} PRIVATE norvalet_tree_paths)
endfunction()

# norvalet_slow_cases(<test program> <label> <regex>)
# The cases of a test program whose names match <regex> take the label slow beside the
# program's own: whole-model runs and volume runs, which the default build runs and which under
# the sanitizers would cost as much as all the rest; the sanitizer stage leaves them out. The
# names are known only once the cases are discovered, so the labels are set then.
function(norvalet_slow_cases name label regex)
  norvalet_cases_labelled(${name} slow_cases "${label};slow" "${regex}")
endfunction()

# norvalet_uninstrumented_cases(<test program> <label> <regex>)
# The cases of a test program whose names match <regex> assert something that only a build
# without the sanitizers measures (a process's peak memory, which their allocators inflate):
# the default build runs them too, where the sanitizer stage runs the program's other cases
# alone (NORVALET_SANITIZER_BUILD).
function(norvalet_uninstrumented_cases name label regex)
  norvalet_cases_labelled(${name} uninstrumented_cases "${label}" "${regex}")
endfunction()

function(norvalet_cases_labelled name kind labels regex)
  if(NOT TARGET ${name})
    return()
  endif()
  norvalet_test_labels(${name} labels HERE)
  set_property(TARGET ${name} APPEND PROPERTY NORVALET_CASES_HERE "${regex}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_${kind}.cmake)
  file(WRITE ${file}
    "foreach(test_name IN LISTS ${name}_TESTS)\n"
    "  if(test_name MATCHES [=[${regex}]=])\n"
    "    set_tests_properties(\${test_name} PROPERTIES LABELS \"${labels}\")\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# norvalet_bench(<name> SOURCES ... [DEPS ...])
function(norvalet_bench name)
  if(NOT NORVALET_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark norvalet_warnings)
endfunction()

# norvalet_fuzz(<name> LABEL <label> CORPUS <folder> SOURCES ... [DEPS ...])
# A libFuzzer target: with NORVALET_BUILD_FUZZ (the fuzz preset, clang) it is the fuzzer itself
# and joins norvalet_core_fuzz; in the ordinary build its committed corpus is replayed through
# the same entry point as a test under <label>, so that every input once found stays mended.
function(norvalet_fuzz name)
  cmake_parse_arguments(ARG "" "LABEL;CORPUS" "SOURCES;DEPS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "norvalet_fuzz(${name}): no corpus folder ${corpus}")
  endif()
  if(NORVALET_BUILD_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} norvalet_warnings)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(norvalet_core_fuzz ${name})
  elseif(NORVALET_BUILD_TESTS)
    set_property(GLOBAL APPEND PROPERTY NORVALET_TEST_PROGRAMS ${name}_replay)
    # The sanitizer stage replays the corpus (NORVALET_SANITIZER_BUILD).
    if(${name}_replay IN_LIST NORVALET_SANITIZED_PROGRAMS)
      return()
    endif()
    # The replaying main is compiled once for every target's program.
    if(NOT TARGET norvalet_fuzz_replay_main)
      add_library(norvalet_fuzz_replay_main STATIC ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
      target_link_libraries(norvalet_fuzz_replay_main PRIVATE norvalet_warnings)
    endif()
    add_executable(${name}_replay ${ARG_SOURCES})
    target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS} norvalet_fuzz_replay_main
      norvalet_warnings)
    add_test(NAME ${ARG_LABEL}.FuzzCorpus.${name} COMMAND ${name}_replay ${corpus})
    set_tests_properties(${ARG_LABEL}.FuzzCorpus.${name} PROPERTIES
      LABELS ${ARG_LABEL} TIMEOUT 120)
  endif()
endfunction()
