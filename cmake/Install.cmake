# `cmake --install` lays out the header, the shared library, a CMake package (find_package(TarvoEngine)
# gives TarvoEngine::TarvoEngine) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(TARVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TarvoEngine)

install(TARGETS TarvoEngine EXPORT TarvoEngineTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/TarvoEngine.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT TarvoEngineTargets NAMESPACE TarvoEngine:: DESTINATION ${TARVO_CMAKE_DIR})

configure_package_config_file(cmake/TarvoEngineConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TarvoEngineConfig.cmake INSTALL_DESTINATION ${TARVO_CMAKE_DIR})
# The C interface has no versioned symbols yet, so only the same minor version promises the same exports.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TarvoEngineConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TarvoEngineConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/TarvoEngineConfigVersion.cmake
        DESTINATION ${TARVO_CMAKE_DIR})

# The prefix is found from the .pc file's own place, so `cmake --install --prefix` anywhere stays right.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "TarvoEngine.pc needs CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR relative to the prefix")
endif()
file(RELATIVE_PATH TARVO_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
configure_file(cmake/TarvoEngine.pc.in ${CMAKE_CURRENT_BINARY_DIR}/TarvoEngine.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TarvoEngine.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
