# The AX.25 frame decoder and encoder of the node driver: portable, no node library, no platform
# layer. Included from zel/CMakeLists.txt and, for building on their own, from the ax25 tests,
# benchmark and fuzz targets, each behind if(NOT TARGET kiv_ax25).
add_library(kiv_ax25 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ax25_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ax25_encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ax25_link_modes.cpp)
target_link_libraries(kiv_ax25 PUBLIC kiv_includes)
