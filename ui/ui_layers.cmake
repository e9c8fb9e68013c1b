# The layering rule of the user interface's libraries: each folder may link only the folders
# listed before it, so no two of them ever depend on each other and a new feature cannot reach
# up into the shell. The configuration stops on a link that breaks the rule; the rule itself is
# a plain function over edges, so a test can run it with `cmake -P` on a made-up graph.

# norvalet_ui_layer_faults(<out> LAYERS <part>... EDGES <from>><to>...)
# Sets <out> to one "<from> -> <to>" entry per edge whose target is not a lower layer than its
# source. Edges that leave the layers (Qt, the core) are not the rule's business.
function(norvalet_ui_layer_faults out)
  cmake_parse_arguments(ARG "" "" "LAYERS;EDGES" ${ARGN})
  set(faults)
  foreach(edge ${ARG_EDGES})
    string(REGEX MATCH "^([^>]*)>(.*)$" matched "${edge}")
    set(from "${CMAKE_MATCH_1}")
    set(to "${CMAKE_MATCH_2}")
    list(FIND ARG_LAYERS "${from}" from_level)
    list(FIND ARG_LAYERS "${to}" to_level)
    if(from_level GREATER_EQUAL 0 AND to_level GREATER_EQUAL 0
       AND NOT to_level LESS from_level)
      list(APPEND faults "${from} -> ${to}")
    endif()
  endforeach()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()

# The library target of a layer: norvalet_ui_ and the folder, with "_" for "/"
# (session/sending is norvalet_ui_session_sending).
function(norvalet_ui_layer_target out part)
  if(part STREQUAL "engine")
    set(${out} norvalet-engine PARENT_SCOPE)
  else()
    string(REPLACE "/" "_" name "${part}")
    set(${out} norvalet_ui_${name} PARENT_SCOPE)
  endif()
endfunction()

# norvalet_ui_check_layers(<part>...): the direct links of every layer's library, checked.
function(norvalet_ui_check_layers)
  set(targets)
  foreach(part ${ARGN})
    norvalet_ui_layer_target(target ${part})
    list(APPEND targets ${target})
  endforeach()
  set(edges)
  foreach(part ${ARGN})
    norvalet_ui_layer_target(target ${part})
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(link ${links})
      list(FIND targets "${link}" index)
      if(index GREATER_EQUAL 0)
        list(GET ARGN ${index} to)
        list(APPEND edges "${part}>${to}")
      endif()
    endforeach()
  endforeach()
  norvalet_ui_layer_faults(faults LAYERS ${ARGN} EDGES ${edges})
  if(faults)
    list(JOIN faults ", " text)
    message(FATAL_ERROR "ui/: a library links one at its own level or above it: ${text}")
  endif()
endfunction()
