# The view is the bottom layer: image_view.h and image_view.cpp include the
# standard library and the view's own header, nothing of the host or the walk.
# Run as: cmake -DSOURCE_DIR=... -P include_graph.cmake
foreach(file image/image_view.h image/image_view.cpp)
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
    if(NOT header STREQUAL "image/image_view.h")
      message(FATAL_ERROR "${file} includes ${header}: the view must depend on the standard library alone")
    endif()
  endforeach()
endforeach()
