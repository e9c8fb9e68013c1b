# Runs the layering rule on made-up graphs: cmake -P ui/ui_layers_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ui_layers.cmake)

function(expect_faults expected)
  cmake_parse_arguments(ARG "" "" "EDGES" ${ARGN})
  norvalet_ui_layer_faults(faults LAYERS async app kit chat shell EDGES ${ARG_EDGES})
  if(NOT "${faults}" STREQUAL "${expected}")
    message(FATAL_ERROR "edges ${ARG_EDGES}: expected faults [${expected}], got [${faults}]")
  endif()
endfunction()

# Downward links and links that leave the layers pass.
expect_faults("" EDGES shell>chat shell>kit chat>kit chat>app kit>async chat>Qt6::Widgets)
# A link up, a mutual pair and a link to its own layer are refused, each named.
expect_faults("kit -> chat" EDGES chat>kit kit>chat)
expect_faults("chat -> shell" EDGES shell>chat chat>shell shell>kit)
expect_faults("app -> app" EDGES app>app)
expect_faults("async -> shell;kit -> shell" EDGES async>shell kit>shell shell>kit)
