# cmake --install: the public headers under include/quillet (every header but those named
# *_private.h, which stay in the build tree), the static libraries, and a package config
# so that other projects can say find_package(quillet) and link quillet::quillet_pdf.
include(CMakePackageConfigHelpers)
get_property(libs GLOBAL PROPERTY QUILLET_LIBRARIES)
get_property(hdirs GLOBAL PROPERTY QUILLET_HEADER_DIRS)
install(TARGETS ${libs} EXPORT quilletTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillet)
foreach(dir ${hdirs})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillet/${dir}
    FILES_MATCHING PATTERN "*.h" PATTERN "*_private.h" EXCLUDE)
endforeach()
if(TARGET quillet)
  install(TARGETS quillet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(EXPORT quilletTargets NAMESPACE quillet:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quillet)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quilletConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quilletConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quillet)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quilletConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quilletConfig.cmake ${PROJECT_BINARY_DIR}/quilletConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quillet)
