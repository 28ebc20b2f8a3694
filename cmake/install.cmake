# Installing quor: the library, the public headers (quor/quor.h and what it
# includes, nothing else: no typed-layer internal, no engine header beyond the
# error values), a CMake package exporting quor::quor, a pkg-config file, and the
# `quor` tool when it is built.
include(CMakePackageConfigHelpers)

install(TARGETS quor EXPORT quorTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET quor_tool)
  install(TARGETS quor_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# Exactly the headers reachable from quor/quor.h: quor_test.cc checks the list
# against the includes, the package_consumer test against what is installed.
set(QUOR_PUBLIC_HEADERS
    quor/check.h
    quor/core/base/errors.h
    quor/core/base/sentinel_errors.h
    quor/db.h
    quor/errors.h
    quor/model.h
    quor/native_kind.h
    quor/query.h
    quor/quor.h
    quor/record_description.h
    quor/schema_changes.h
    quor/table.h
    quor/value_view.h)
foreach(header IN LISTS QUOR_PUBLIC_HEADERS)
  get_filename_component(header_dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${header_dir})
endforeach()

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
