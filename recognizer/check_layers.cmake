# Checks the layering of the recognition engine's libraries: run as
#   cmake -DTABLE=<file> -P check_layers.cmake
# where the table (written by the configuration) sets TAVIX_LIBRARIES, and for every library L
# layer_L (the index of its folder in the folder list, bottom first), folder_L and deps_L (the
# engine libraries it links). A library may link only libraries of its own folder or of the
# folders below it; each one that links upward is named, and the run fails.
if(NOT DEFINED TABLE)
  message(FATAL_ERROR "check_layers.cmake: no TABLE given")
endif()
include(${TABLE})
set(faults 0)
foreach(library IN LISTS TAVIX_LIBRARIES)
  foreach(dep IN LISTS deps_${library})
    if(NOT DEFINED layer_${dep})
      continue()  # not a library of the engine's folders
    endif()
    if(layer_${dep} GREATER layer_${library})
      message(SEND_ERROR
        "${library} (${folder_${library}}/) links ${dep} (${folder_${dep}}/), a folder above it")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()
list(LENGTH TAVIX_LIBRARIES count)
if(count EQUAL 0)
  message(FATAL_ERROR "check_layers.cmake: the table lists no library")
endif()
message(STATUS "${count} libraries checked, ${faults} linking upward")
