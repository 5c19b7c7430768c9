# Installing the libraries for use from other projects: the shared libraries,
# varnock, the public headers with the .def lists they include, a CMake package
# a host finds with find_package(zorvik) or find_package(typhold), and the
# pkg-config files of both libraries. Headers are installed by folder, so that
# a new public header needs no rule of its own.
include(CMakePackageConfigHelpers)

install(TARGETS zorvik EXPORT zorvikTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
install(TARGETS typhold EXPORT typholdTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
if(TARGET varnock)
  install(TARGETS varnock RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zorvik ${PROJECT_SOURCE_DIR}/include/typhold
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
        FILES_MATCHING PATTERN "*.h" PATTERN "*.def")

# The CMake packages: zorvik::zorvik and typhold::typhold, each with its
# include folder and its dependencies (typhold brings zorvik and Boost's headers).
foreach(_lib zorvik typhold)
  set(_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${_lib})
  install(EXPORT ${_lib}Targets NAMESPACE ${_lib}:: DESTINATION ${_dir} COMPONENT Development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/${_lib}Config.cmake.in
                                ${PROJECT_BINARY_DIR}/${_lib}Config.cmake INSTALL_DESTINATION ${_dir})
  # A new major version changes the interface, as the library's SONAME does.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/${_lib}ConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/${_lib}Config.cmake ${PROJECT_BINARY_DIR}/${_lib}ConfigVersion.cmake
          DESTINATION ${_dir} COMPONENT Development)
endforeach()

# The pkg-config files locate the prefix from their own place (${pcfiledir}),
# so they stay right whatever prefix `cmake --install --prefix` chooses.
set(_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QX_PC_PREFIX_FROM_PCFILEDIR /qx/${_pkgconfig_dir} /qx)
string(REGEX REPLACE "/$" "" QX_PC_PREFIX_FROM_PCFILEDIR "${QX_PC_PREFIX_FROM_PCFILEDIR}")
# Boost has no pkg-config file: its headers are named here unless the compiler
# finds them by itself.
set(QX_PC_BOOST_CFLAGS "")
foreach(_inc ${Boost_INCLUDE_DIRS})
  if(NOT _inc IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    string(APPEND QX_PC_BOOST_CFLAGS " -I${_inc}")
  endif()
endforeach()
foreach(_lib zorvik typhold)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${_lib}.pc.in ${PROJECT_BINARY_DIR}/${_lib}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${_lib}.pc DESTINATION ${_pkgconfig_dir} COMPONENT Development)
endforeach()
