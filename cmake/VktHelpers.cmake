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

# vkt_layer_includes(TARGET LAYER [MODULE]): puts on TARGET's include path
# only what its layer may include, so that an include against the layering
# fails to compile (dev/check_layering.sh reports the same rules by line).
# Includes keep naming their path from the repository root
# ("common/qtsfpmsg.h"): the target sees a view folder in the build tree
# whose entries link to the allowed source folders, plus the engine's public
# header folder where the layer may use it. Every layer sees the bottom
# library os/ (system calls, byte order, the descriptor owner). LAYER is one
# of
#   os               the bottom library: os/ alone
#   engine MODULE    an engine module: engine/MODULE and the modules below
#                    it (base <- text <- storage <- search <- index <-
#                    thesaurus)
#   platform [MODULE] a platform library (platform/MODULE, by default the
#                    subfolder of platform/ of the calling CMakeLists.txt):
#                    its own folder, the libraries its arrow names
#                    (VKT_PLATFORM_ARROWS) and the headers directly in
#                    platform/
#   common           the programs' common layer: common/ and the platform
#                    libraries the programs stand on
#                    (VKT_PLATFORM_UNDER_PROGRAMS)
#   program [MODULE] a program module: its own folder (MODULE, by default
#                    the top folder of the calling CMakeLists.txt, or
#                    tools/NAME for a tool: each tool is a module of its
#                    own), common/ and the platform libraries the programs
#                    stand on
# Libraries pass their view on to what links them (which sits on the same
# layer or above); executables keep it to themselves. dev/, bench/ and
# tests/ may include anything and keep the repository root instead.
#   add_library(kq5cache STATIC cache.cc)
#   vkt_layer_includes(kq5cache common)
#   add_executable(qtsfpsvc service.cc)
#   vkt_layer_includes(qtsfpsvc program)
set(VKT_ENGINE_STACK base text storage search index thesaurus)
# The platform libraries that include another, LIBRARY:BELOW each; every
# other pair of platform libraries stays apart. dev/check_layering.sh holds
# the same two tables.
set(VKT_PLATFORM_ARROWS host:kq5 service:named)
# The platform libraries that common/ and the programs may include; the
# procedure host (platform/host) stands in for the database server that
# calls the procedures, and nothing of the programs includes it.
set(VKT_PLATFORM_UNDER_PROGRAMS kq5 named service)
function(vkt_layer_includes target layer)
  set(module ${ARGV2})
  file(RELATIVE_PATH caller ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" ";" caller "${caller}")
  set(folders)
  set(public_header ON)
  # The headers directly in platform/, which every platform library and
  # what stands on them may include.
  file(GLOB platform_headers RELATIVE ${CMAKE_SOURCE_DIR} LIST_DIRECTORIES false
    CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/*.h)
  set(under_programs ${platform_headers})
  foreach(lib ${VKT_PLATFORM_UNDER_PROGRAMS})
    list(APPEND under_programs platform/${lib})
  endforeach()
  if(layer STREQUAL "os")
    set(public_header OFF)
  elseif(layer STREQUAL "engine")
    foreach(below ${VKT_ENGINE_STACK})
      list(APPEND folders engine/${below})
      if(below STREQUAL module)
        break()
      endif()
    endforeach()
  elseif(layer STREQUAL "platform")
    if(NOT module)
      list(LENGTH caller depth)
      if(depth LESS 2)
        message(FATAL_ERROR "vkt_layer_includes: ${target} names no platform library")
      endif()
      list(GET caller 1 module)
    endif()
    set(folders platform/${module} ${platform_headers})
    foreach(arrow ${VKT_PLATFORM_ARROWS})
      if(arrow MATCHES "^${module}:(.*)$")
        list(APPEND folders platform/${CMAKE_MATCH_1})
      endif()
    endforeach()
    set(public_header OFF)
  elseif(layer STREQUAL "common")
    set(folders common ${under_programs})
  elseif(layer STREQUAL "program")
    if(NOT module)
      list(GET caller 0 module)
      list(LENGTH caller depth)
      if(module STREQUAL "tools" AND depth GREATER 1)
        list(GET caller 1 tool)
        set(module tools/${tool})
      endif()
    endif()
    set(folders ${module} common ${under_programs})
  else()
    message(FATAL_ERROR "vkt_layer_includes: unknown layer ${layer} for ${target}")
  endif()
  list(APPEND folders os)
  # The view is made anew at each configure, so that a folder the rules no
  # longer allow (or a link left by an older layout) does not stay behind.
  # Removing it removes the links, never what they point to.
  set(view ${CMAKE_BINARY_DIR}/include_views/${target})
  file(REMOVE_RECURSE ${view})
  foreach(folder ${folders})
    get_filename_component(parent ${view}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "EXECUTABLE")
    set(scope PRIVATE)
  endif()
  target_include_directories(${target} ${scope} ${view})
  if(public_header)
    target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR}/engine/include)
  endif()
  # The include path the target compiles with, one directory a line, for
  # the test that plants includes against it (tests/engine/include_paths_test.sh).
  file(GENERATE OUTPUT ${view}.includes
    CONTENT "$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,\n>\n")
endfunction()
