# Helpers that keep each component's CMakeLists short and alike.

# norvalet_library(<name> SOURCES ... [DEPS ...])
# A static library whose headers are included as "core/<component>/<file>.h".
function(norvalet_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# norvalet_test(<name> LABEL <label> SOURCES ... [DEPS ...] [TIMEOUT s])
# A GoogleTest program whose cases CTest discovers one by one, under one label.
function(norvalet_test name)
  if(NOT NORVALET_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    NORVALET_SOURCE_DIR="${PROJECT_SOURCE_DIR}" NORVALET_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# norvalet_bench(<name> SOURCES ... [DEPS ...])
function(norvalet_bench name)
  if(NOT NORVALET_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
