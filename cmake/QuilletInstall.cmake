# cmake --install: the public headers under include/quillet (every header but those named
# *_private.h, which stay in the build tree), the static libraries, and a package config
# so that other projects can say find_package(quillet) and link quillet::quillet_pdf.
include(CMakePackageConfigHelpers)
get_property(libs GLOBAL PROPERTY QUILLET_LIBRARIES)
get_property(hdirs GLOBAL PROPERTY QUILLET_HEADER_DIRS)
install(TARGETS ${libs} EXPORT quilletTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillet)
install(FILES ${QUILLET_GENERATED_INCLUDE}/quillet/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillet)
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
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quilletConfigVersion.cmake COMPATIBILITY SameMinorVersion)

# quillet.pc for pkg-config: the libraries most dependent first, and the modules they
# link (needed only for a static link).
set(QUILLET_PC_LIBS)
set(pc_libs ${libs})
list(REVERSE pc_libs)
foreach(lib ${pc_libs})
  string(APPEND QUILLET_PC_LIBS " -l${lib}")
endforeach()
string(STRIP "${QUILLET_PC_LIBS}" QUILLET_PC_LIBS)
file(RELATIVE_PATH QUILLET_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(QUILLET_PC_REQUIRES "fontconfig freetype2 fribidi libunibreak libjpeg libpng libgif liblz4 nettle libdeflate zlib")
configure_file(${PROJECT_SOURCE_DIR}/cmake/quillet.pc.in ${PROJECT_BINARY_DIR}/quillet.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quillet.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_BINARY_DIR}/quilletConfig.cmake ${PROJECT_BINARY_DIR}/quilletConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quillet)
