# Helpers shared by the folders' CMakeLists.

# qx_component_library(<name> <STATIC|SHARED|OBJECT> <glob>...): a library made of
# every source its globs find; an INTERFACE library while the folder is still empty,
# so that a subsystem can be linked before its first component lands. Its code
# goes into a shared library of the system (qx_library_code).
function(qx_component_library name kind)
  qx_glob(_src ${ARGN})
  if(_src)
    add_library(${name} ${kind} ${_src})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include)
    qx_library_code(${name})
    set(${name}_IS_INTERFACE OFF PARENT_SCOPE)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/include)
    set(${name}_IS_INTERFACE ON PARENT_SCOPE)
  endif()
endfunction()

# qx_link(<target> <deps>...): PUBLIC or INTERFACE linking, as the target allows.
function(qx_link target)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${target} INTERFACE ${ARGN})
  else()
    target_link_libraries(${target} PUBLIC ${ARGN})
  endif()
endfunction()

# qx_library_code(<target>): code compiled into a shared library of the system.
# An inline function is compiled into every user that calls it, so the library
# keeps its own copies out of its export table (their static variables stay
# shared); no code of the system compares the addresses of inline functions
# taken in different modules.
function(qx_library_code target)
  set_target_properties(${target} PROPERTIES VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# qx_shared_library_properties(<target>): a shared library of the system as
# Linux libraries are made: its file carries the project's version and its
# name for the loader (SONAME) the major version, so that a host binds to one
# interface. Installed, it looks for the libraries of ours it needs (the type
# library for the core) in its own folder, never in the build tree. Its calls of
# its own functions bind to them when it is linked (no stop in the procedure
# linkage table): the system is not made to have its functions replaced by a
# host's of the same name.
function(qx_shared_library_properties target)
  qx_library_code(${target})
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
endfunction()
