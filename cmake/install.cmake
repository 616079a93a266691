# The embedding kit, installed beside the programs and modules on both
# systems: the public header, docs/embedding.md, and on Linux a pkg-config
# file and a CMake package; on Windows cvengine.dll and import libraries
# for a host that links the modules. docs/embedding.md says what each is.
install(FILES ${CMAKE_SOURCE_DIR}/include/cvdbrx/cvdbrx.h DESTINATION include/cvdbrx)
install(FILES ${CMAKE_SOURCE_DIR}/docs/embedding.md DESTINATION share/doc/cvdbrx)
if(WIN32)
  install(TARGETS cvdbrx cvinetr cvengine_module RUNTIME DESTINATION bin)
  install(TARGETS cvdbrx_host_program RUNTIME DESTINATION bin)
  install(FILES $<TARGET_LINKER_FILE:cvengine_module> DESTINATION lib)
  # The exports are standard calls under plain names: the import library
  # comes from the decorated list of them, so that a host compiled with the
  # header links to the plain names.
  set(_implib ${CMAKE_BINARY_DIR}/kit/libcvdbrx.dll.a)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/kit)
  add_custom_command(OUTPUT ${_implib}
    COMMAND ${CMAKE_DLLTOOL} -k -d ${CMAKE_SOURCE_DIR}/src/host/win32/cvdbrx.def -D cvdbrx.dll -l libcvdbrx.dll.a
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/kit
    DEPENDS ${CMAKE_SOURCE_DIR}/src/host/win32/cvdbrx.def)
  add_custom_target(cvdbrx_import_library ALL DEPENDS ${_implib})
  install(FILES ${_implib} DESTINATION lib)
else()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/kit/cvdbrx.pc.in ${CMAKE_BINARY_DIR}/kit/cvdbrx.pc @ONLY)
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/kit/cvdbrxConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/kit/cvdbrx.pc DESTINATION lib/pkgconfig)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/kit/cvdbrxConfig.cmake ${CMAKE_BINARY_DIR}/kit/cvdbrxConfigVersion.cmake
          DESTINATION lib/cmake/cvdbrx)
endif()

# What an office reads first, in every package.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/operations.md
        ${CMAKE_SOURCE_DIR}/docs/windows.md DESTINATION share/doc/cvdbrx)

# The packages scripts/package.sh makes from the installed tree, each named
# with the version: a .deb here, a zip of the Windows tree there.
set(CPACK_PACKAGE_NAME cvdbrx)
set(CPACK_PACKAGE_VENDOR "Corvantis")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Clientra Tune-up: the maintenance task library of the Corvantis suite")
set(CPACK_PACKAGE_CONTACT "Corvantis support <support@corvantis.invalid>")
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME cvdbrx-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  # The libraries' own dependencies (OpenSSL, curl, the C++ run-time) as
  # the system's packages name them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # libX11 is loaded only where there is a display.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libx11-6")
endif()
include(CPack)
