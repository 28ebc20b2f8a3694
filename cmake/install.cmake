# Installing quor: the library, the headers a user includes (the typed layer's
# quor/quor.h and the engine's headers, never test support), a CMake package
# exporting quor::quor, a pkg-config file, and the `quor` tool when it is built.
include(CMakePackageConfigHelpers)

install(TARGETS quor EXPORT quorTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET quor_tool)
  install(TARGETS quor_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/quor/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quor
        FILES_MATCHING PATTERN "*.h"
        PATTERN "testing" EXCLUDE)

set(QUOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quor)
install(EXPORT quorTargets NAMESPACE quor:: DESTINATION ${QUOR_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quorConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/quorConfig.cmake
                              INSTALL_DESTINATION ${QUOR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quorConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quorConfig.cmake
              ${PROJECT_BINARY_DIR}/quorConfigVersion.cmake
        DESTINATION ${QUOR_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so the package stays right
# when it is installed with `cmake --install --prefix`.
set(QUOR_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QUOR_PC_TO_PREFIX /${QUOR_PC_DIR} /)
string(REGEX REPLACE "/$" "" QUOR_PC_TO_PREFIX "${QUOR_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/quor.pc.in ${PROJECT_BINARY_DIR}/quor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quor.pc DESTINATION ${QUOR_PC_DIR})
