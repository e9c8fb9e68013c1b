# Helpers that keep the user interface's CMakeLists short and alike. Included by ui/, desktop/ and
# testing/ui/; each of those folders finds Qt for itself, since imported targets are seen only in
# the folder that found them.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg DBus Test)
find_package(QCoro6 0.8 REQUIRED COMPONENTS Core)
qcoro_enable_coroutines()

# Every program and shared library of the user interface lands in one folder, so that "beside the
# program" finds the same files in the build tree as in an install.
set(NORVALET_UI_OUTPUT_DIR ${PROJECT_BINARY_DIR}/bin)

# Compiled into development builds only: a core looked up relative to the working directory can
# be supplied by whoever chooses the folder a user starts from.
option(NORVALET_DEV_CORE_LOOKUP
  "Also look for norvalet-core relative to the working directory (development builds only)" OFF)

function(norvalet_ui_output target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${NORVALET_UI_OUTPUT_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${NORVALET_UI_OUTPUT_DIR})
endfunction()

# The few Qt and QCoro headers that most files include; a header of a whole Qt module saves little.
# A precompiled header is only used under the macros it was made with, and -pthread defines one:
# every target of these folders compiles with it, whether or not a library below brings it.
add_compile_options(-pthread)

# Every library and test program of the user interface compiles with the same flags, so one
# precompiled header of each kind serves them all: one per library compiled the same 150 MB
# again for each of them. The first library that asks makes the header's owner.
function(norvalet_ui_pch target kind)
  set(owner norvalet_ui_precompiled_${kind})
  if(NOT TARGET ${owner})
    add_library(${owner} STATIC ${PROJECT_SOURCE_DIR}/ui/precompiled.cpp)
    set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_include_directories(${owner} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${owner} PUBLIC Qt6::Core QCoro6::Core)
    if(kind STREQUAL "widgets")
      target_link_libraries(${owner} PUBLIC Qt6::Gui Qt6::Widgets)
    endif()
    target_precompile_headers(${owner} PRIVATE ${PROJECT_SOURCE_DIR}/ui/precompiled_${kind}.h)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

function(norvalet_ui_pch_kind out)
  set(kind core)
  foreach(dep ${ARGN})
    if(dep STREQUAL "Qt6::Widgets" OR dep STREQUAL "Qt6::Gui")
      set(kind widgets)
    endif()
  endforeach()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()

# Qt Test for a test program, without the source and build folders that Qt6::Test puts on every
# compile line for QFINDTESTDATA (which no test here uses): with them no object of a UI test would
# be the same in two clones, and the compiler cache could serve none of them to the other.
function(norvalet_ui_link_qt_test target)
  target_link_libraries(${target} PRIVATE $<LINK_ONLY:Qt6::Test>)
  target_include_directories(${target} SYSTEM PRIVATE
    $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE QT_TESTLIB_LIB)
endfunction()

# norvalet_ui_library(<folder> SOURCES ... [DEPS ...] [NAME <target>] [PCH_FROM <library>])
# The static (position-independent) library norvalet_ui_<folder>, with moc, its headers included
# as "ui/<folder>/<file>.h", and a precompiled header that its test program reuses. PCH_FROM
# reuses the precompiled header of a library below instead (for a library of a few small files,
# whose own header would cost more than its sources).
function(norvalet_ui_library folder)
  cmake_parse_arguments(ARG "" "NAME;PCH_FROM" "SOURCES;DEPS" ${ARGN})
  set(name norvalet_ui_${folder})
  if(ARG_NAME)
    set(name ${ARG_NAME})
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC Qt6::Core QCoro6::Core ${ARG_DEPS})
  norvalet_units(${name})
  if(ARG_PCH_FROM)
    target_precompile_headers(${name} REUSE_FROM ${ARG_PCH_FROM})
    get_target_property(kind ${ARG_PCH_FROM} NORVALET_PCH_KIND)
  else()
    norvalet_ui_pch_kind(kind ${ARG_DEPS})
    norvalet_ui_pch(${name} ${kind})
  endif()
  set_target_properties(${name} PROPERTIES NORVALET_PCH_KIND ${kind})
endfunction()

# norvalet_ui_program(<name> SOURCES ... [DEPS ...])
function(norvalet_ui_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  norvalet_ui_output(${name})
endfunction()

# norvalet_ui_test(<name> SOURCES ... [DEPS ...] [LABEL ui|desktop] [PCH_FROM <library>]
#                  [DISPLAY] [SLOW] [TIMEOUT s] [ENVIRONMENT VAR=value ...])
# One GoogleTest program per component folder, run inside a QApplication. Every case runs with a
# private 0700 XDG_RUNTIME_DIR of its own and the offscreen platform; DISPLAY runs it under
# xvfb-run on the xcb platform and adds the label "display"; SLOW adds the label "slow" (cases over
# 10 s).
function(norvalet_ui_test name)
  if(NOT NORVALET_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "DISPLAY;SLOW" "LABEL;TIMEOUT;PCH_FROM" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL ui)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  set(labels ${ARG_LABEL})
  if(ARG_SLOW)
    list(APPEND labels slow)
  endif()
  set(runner ${PROJECT_SOURCE_DIR}/testing/ui/ui-test-env)
  if(ARG_DISPLAY)
    list(APPEND labels display)
    set(runner ${PROJECT_SOURCE_DIR}/testing/ui/ui-test-env-display)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON CROSSCOMPILING_EMULATOR ${runner})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} norvalet_ui_test_main norvalet_tree_paths)
  norvalet_ui_link_qt_test(${name})
  norvalet_test_code(${name})
  norvalet_test_units(${name})
  if(ARG_PCH_FROM)
    target_precompile_headers(${name} REUSE_FROM ${ARG_PCH_FROM})
  else()
    norvalet_ui_pch(${name} widgets)
  endif()
  norvalet_ui_output(${name})
  # The cases are listed when the tests run, as the core's are, not after every build.
  gtest_discover_tests(${name} TEST_LIST ${name}_cases
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  # Lists do not survive the discovery's generated scripts (only the first label and the first
  # environment entry arrived), so a script of our own, read after the discovered cases, gives
  # every case its labels and environment whole.
  set(properties_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_case_properties.cmake)
  file(WRITE ${properties_script}
    "foreach(norvalet_case IN LISTS ${name}_cases)\n"
    "  set_tests_properties(\"\${norvalet_case}\" PROPERTIES\n"
    "    LABELS [==[${labels}]==] ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_script})
endfunction()
