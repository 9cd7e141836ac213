# The product's two wings, by folder: the format (image/: the view, the
# headers, the section table, the walk) reads bytes and knows nothing of
# hosts; the hosts (image/host/: file services, the view filled on demand,
# the Windows path rule, and the listing's entry, where the two meet) sit
# behind their seam. The front ends (app/) reach the listing through its
# entry alone, image/host/list_imports.h, which includes the standard
# library alone; no other file of the product outside image/host/ includes
# one inside it. And the view is the bottom layer: image_view.h and
# image_view.cpp include the standard library and the view's own header
# alone.
# Run as: cmake -DSOURCE_DIR=... -P include_graph.cmake
set(entry "image/host/list_imports.h")
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/app/* ${SOURCE_DIR}/image/*)
set(checked 0)
foreach(file IN LISTS sources)
  if(NOT file MATCHES "\\.(h|cpp)$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
    if(file MATCHES "^app/" AND header MATCHES "^image/" AND NOT header STREQUAL entry)
      message(FATAL_ERROR "${file} includes ${header}: the front ends reach the listing through "
        "${entry} alone")
    endif()
    if(header MATCHES "^image/host/" AND NOT file MATCHES "^(image/host|app)/")
      message(FATAL_ERROR "${file} includes ${header}: nothing outside image/host/ may reach "
        "into the hosts")
    endif()
    if(file MATCHES "^image/image_view\\.(h|cpp)$" AND NOT header STREQUAL "image/image_view.h")
      message(FATAL_ERROR "${file} includes ${header}: the view must depend on the standard library alone")
    endif()
    if(file STREQUAL entry)
      message(FATAL_ERROR "${file} includes ${header}: the listing's entry must depend on the "
        "standard library alone")
    endif()
  endforeach()
endforeach()
if(checked LESS 10)
  message(FATAL_ERROR "only ${checked} sources found under ${SOURCE_DIR}: is SOURCE_DIR the source?")
endif()
