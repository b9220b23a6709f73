# Adds every child folder of the current folder that has a CMakeLists.txt, in name order,
# so that each area of the project keeps its own build file.
file(GLOB _kiv_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
list(SORT _kiv_children)
foreach(_kiv_child ${_kiv_children})
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_kiv_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_kiv_child}/CMakeLists.txt)
    add_subdirectory(${_kiv_child})
  endif()
endforeach()
