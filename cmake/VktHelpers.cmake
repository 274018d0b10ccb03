# Collects the C++ sources under a folder (recursively) into a list variable.
function(vkt_glob_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cc")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# Adds every immediate subfolder of the current source folder that has a
# CMakeLists.txt, in name order, so that a new module costs no edit here.
function(vkt_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# vkt_test_links(PREFIX LIB...): unit tests whose name (the path under tests/
# with "/" as "_") begins with PREFIX also link LIB... .
function(vkt_test_links prefix)
  foreach(lib ${ARGN})
    set_property(GLOBAL APPEND PROPERTY VKT_TEST_LINK_RULES "${prefix}=${lib}")
  endforeach()
endfunction()

# vkt_test_program(VAR TARGET): shell tests get the built TARGET's path in
# the environment variable VAR.
function(vkt_test_program var target)
  set_property(GLOBAL APPEND PROPERTY VKT_TEST_PROGRAMS "${var}=$<TARGET_FILE:${target}>")
endfunction()

# vkt_kq5drv_links(LIB...): the developer driver kq5drv links LIB... .
function(vkt_kq5drv_links)
  set_property(GLOBAL APPEND PROPERTY VKT_KQ5DRV_LINKS ${ARGN})
endfunction()
