# Collects the C++ sources under a folder (recursively) into a list variable.
function(vkt_glob_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cc")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
