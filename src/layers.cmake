# quorvane_layer(NAME DIRS folder... [FILES file...] [DEPS layer...] [LIBS target...])
# Builds quorvane_NAME from every .cpp under the folders (relative to src/) and the files named,
# linked publicly to the layers and libraries given, and its layer check (see CMakeLists.txt).
# Shared by the main build and the fuzz build, which includes this file from its own project.
set(QUORVANE_SRC_DIR ${CMAKE_CURRENT_LIST_DIR})

function(quorvane_layer name)
  cmake_parse_arguments(L "" "" "DIRS;FILES;DEPS;LIBS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS L_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${QUORVANE_SRC_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(file IN LISTS L_FILES)
    list(APPEND sources ${QUORVANE_SRC_DIR}/${file})
  endforeach()
  list(TRANSFORM L_DEPS PREPEND quorvane_)

  add_library(quorvane_${name} STATIC ${sources})
  target_include_directories(quorvane_${name} PUBLIC ${QUORVANE_SRC_DIR})
  target_compile_definitions(quorvane_${name} PUBLIC BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_COROUTINE)
  target_link_libraries(quorvane_${name} PUBLIC ${L_DEPS} ${L_LIBS})

  if(NOT QUORVANE_NO_LAYER_CHECK)
    add_executable(quorvane_${name}_layer_check ${QUORVANE_SRC_DIR}/layer_check.cpp)
    target_link_libraries(quorvane_${name}_layer_check PRIVATE
      "$<LINK_LIBRARY:WHOLE_ARCHIVE,quorvane_${name}>" ${L_DEPS} ${L_LIBS})
  endif()
endfunction()
