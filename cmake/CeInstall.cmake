# What `cmake --install` puts under the prefix, and the CMake package and
# pkg-config file that programs outside this tree build with:
#
#   lib/libceplatform.so.1 (and .so)   the platform
#   lib/libserialctl.so, libuictl.so   the servers
#   lib/cmake/ceplatform/              find_package(ceplatform CONFIG):
#                                      ceplatform::ceplatform, ::serialctl, ::uictl
#   lib/pkgconfig/ceplatform.pc        pkg-config ceplatform
#   include/ceplatform/                the public headers and the controls' headers
#   bin/ctlreg, bin/ctlhost            the registration tool and the container
#   share/doc/ceplatform/              the controls' reference, the embedding guide
#   share/ceplatform/examples/         the examples
#
# Nothing installed names the build or source tree: the libraries and
# programs find each other through $ORIGIN, the package files through their
# own place, so the installed tree may be moved.
include(CMakePackageConfigHelpers)

set(CE_INSTALL_CMAKEDIR lib/cmake/ceplatform)

install(TARGETS ceplatform EXPORT ceplatformTargets
  LIBRARY DESTINATION lib)
foreach(server serialctl uictl)
  if(TARGET ${server})
    set_target_properties(${server} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${server} LIBRARY DESTINATION lib)
  endif()
  if(TARGET ${server}_headers)
    install(TARGETS ${server}_headers EXPORT ceplatformTargets)
  endif()
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ceplatform DESTINATION include)

install(EXPORT ceplatformTargets NAMESPACE ceplatform:: DESTINATION ${CE_INSTALL_CMAKEDIR})
set(CE_SERVER_DIR lib)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ceplatformConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/ceplatformConfig.cmake
  INSTALL_DESTINATION ${CE_INSTALL_CMAKEDIR}
  PATH_VARS CE_SERVER_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ceplatformConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/ceplatformConfig.cmake
  ${CMAKE_BINARY_DIR}/package/ceplatformConfigVersion.cmake
  DESTINATION ${CE_INSTALL_CMAKEDIR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/ceplatform.pc.in ${CMAKE_BINARY_DIR}/package/ceplatform.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/ceplatform.pc DESTINATION lib/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/docs/controls.md ${PROJECT_SOURCE_DIR}/docs/embedding.md
  DESTINATION share/doc/ceplatform)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/ceplatform/examples)
