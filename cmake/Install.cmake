include(CMakePackageConfigHelpers)

foreach(t IN LISTS NUBO_PRIVACY_EXPORTED_TARGETS)
  get_target_property(hdrs ${t} NUBO_HEADERS)
  foreach(h IN LISTS hdrs)
    get_filename_component(d "${h}" DIRECTORY)
    install(FILES "${PROJECT_SOURCE_DIR}/${h}" DESTINATION "${NUBO_PRIVACY_INSTALL_INCLUDEDIR}/${d}")
  endforeach()
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/generated/nubo_privacy/config.hpp
  DESTINATION ${NUBO_PRIVACY_INSTALL_INCLUDEDIR}/nubo_privacy)
set(nubo_privacy_ext_targets nubo_privacy_ext_phonenumber)
if(TARGET nubo_privacy_ext_torch)
  list(APPEND nubo_privacy_ext_targets nubo_privacy_ext_torch)
endif()
install(TARGETS ${NUBO_PRIVACY_EXPORTED_TARGETS} ${nubo_privacy_ext_targets}
  EXPORT nubo_privacyTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT nubo_privacyTargets NAMESPACE nubo_privacy::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nubo_privacy)
configure_package_config_file(cmake/nubo_privacyConfig.cmake.in
  ${PROJECT_BINARY_DIR}/nubo_privacyConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nubo_privacy)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nubo_privacyConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nubo_privacyConfig.cmake
  ${PROJECT_BINARY_DIR}/nubo_privacyConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nubo_privacy)
