# find_package(cvdbrx): the imported target cvdbrx::cvdbrx, the task
# library's exports with the engine and the string free beside them
# (include/cvdbrx/cvdbrx.h). Found from this file's place: the installed
# tree may move.
get_filename_component(_cvdbrx_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

foreach(_cvdbrx_part cvdbrx cvengine cvplatform)
  set(_cvdbrx_file "${_cvdbrx_prefix}/lib/lib${_cvdbrx_part}.so")
  if(NOT EXISTS "${_cvdbrx_file}")
    set(cvdbrx_FOUND FALSE)
    set(cvdbrx_NOT_FOUND_MESSAGE "${_cvdbrx_file} is missing")
    return()
  endif()
endforeach()

if(NOT TARGET cvdbrx::cvdbrx)
  add_library(cvdbrx::engine SHARED IMPORTED)
  set_target_properties(cvdbrx::engine PROPERTIES IMPORTED_LOCATION "${_cvdbrx_prefix}/lib/libcvengine.so")
  add_library(cvdbrx::platform SHARED IMPORTED)
  set_target_properties(cvdbrx::platform PROPERTIES IMPORTED_LOCATION "${_cvdbrx_prefix}/lib/libcvplatform.so")
  add_library(cvdbrx::cvdbrx SHARED IMPORTED)
  set_target_properties(cvdbrx::cvdbrx PROPERTIES
    IMPORTED_LOCATION "${_cvdbrx_prefix}/lib/libcvdbrx.so"
    INTERFACE_INCLUDE_DIRECTORIES "${_cvdbrx_prefix}/include"
    INTERFACE_LINK_LIBRARIES "cvdbrx::engine;cvdbrx::platform")
endif()
unset(_cvdbrx_file)
unset(_cvdbrx_part)
unset(_cvdbrx_prefix)
