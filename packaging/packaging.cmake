# Install rules and Debian packages: the app (component "app") and the reference service
# (component "service"), built by CPack's DEB generator. `./vk package` drives it.
include(GNUInstallDirs)

set(pkg_src ${CMAKE_SOURCE_DIR}/packaging)
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${pkg_out})

# VK_VERSION comes from project-settings.json (cmake/settings.cmake), as the host's does.

# The newest release in the AppStream metainfo must be that version; its date is the
# release date everywhere else.
file(READ ${pkg_src}/com.vornkeldra.app.metainfo.xml metainfo)
string(REGEX MATCH "<release version=\"([^\"]+)\" date=\"([0-9-]+)\"" _ "${metainfo}")
if(NOT CMAKE_MATCH_1 STREQUAL VK_VERSION)
  message(FATAL_ERROR "the newest release in packaging/com.vornkeldra.app.metainfo.xml is "
    "'${CMAKE_MATCH_1}', but project-settings.json says '${VK_VERSION}': add a <release> for it")
endif()
set(VK_RELEASE_DATE "${CMAKE_MATCH_2}")
execute_process(COMMAND date -u -R -d "${VK_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE VK_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# --- Generated documents. ------------------------------------------------------------------
configure_file(${pkg_src}/changelog.in ${pkg_out}/changelog @ONLY)
configure_file(${pkg_src}/vorn-keldra.1 ${pkg_out}/vorn-keldra.1 @ONLY)
configure_file(${pkg_src}/vorn-keldra-service.1 ${pkg_out}/vorn-keldra-service.1 @ONLY)

set(gzipped "")
foreach(doc changelog vorn-keldra.1 vorn-keldra-service.1)
  # -n keeps name and time out of the header, so the packages build reproducibly.
  add_custom_command(
    OUTPUT ${pkg_out}/${doc}.gz
    COMMAND gzip -9 -n -c ${pkg_out}/${doc} > ${pkg_out}/${doc}.gz
    DEPENDS ${pkg_out}/${doc}
    VERBATIM)
  list(APPEND gzipped ${pkg_out}/${doc}.gz)
endforeach()

# The app's copyright file lists every npm package and font that the UI bundle can carry;
# generating it fails the build when one of them comes without a licence.
find_program(VK_NODE node REQUIRED)
add_custom_command(
  OUTPUT ${pkg_out}/copyright
  COMMAND ${VK_NODE} ${pkg_src}/copyright.mjs ${CMAKE_SOURCE_DIR}/ui ${pkg_src}/copyright.header
          ${pkg_out}/copyright
  DEPENDS ${pkg_src}/copyright.mjs ${pkg_src}/copyright.header ${CMAKE_SOURCE_DIR}/ui/package-lock.json
          ${CMAKE_SOURCE_DIR}/ui/package.json
  COMMENT "Writing the copyright file of the UI bundle's packages"
  VERBATIM)
add_custom_target(vk-packaging-files ALL DEPENDS ${gzipped} ${pkg_out}/copyright)

# --- The app. ------------------------------------------------------------------------------
set(app_doc ${CMAKE_INSTALL_DATADIR}/doc/vorn-keldra)
install(FILES ${pkg_src}/com.vornkeldra.app.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
install(FILES ${pkg_src}/com.vornkeldra.app.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)
foreach(icon
    "32x32:${CMAKE_SOURCE_DIR}/icons/32x32.png"
    "48x48:${pkg_src}/icons/48x48.png"
    "64x64:${pkg_src}/icons/64x64.png"
    "128x128:${CMAKE_SOURCE_DIR}/icons/128x128.png"
    "256x256:${CMAKE_SOURCE_DIR}/icons/128x128@2x.png"
    "128x128@2:${CMAKE_SOURCE_DIR}/icons/128x128@2x.png")
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 size)
  list(GET icon 1 file)
  install(FILES ${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
    RENAME com.vornkeldra.app.png COMPONENT app)
endforeach()
install(FILES ${pkg_out}/vorn-keldra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT app)
install(FILES ${pkg_out}/copyright ${pkg_out}/changelog.gz DESTINATION ${app_doc} COMPONENT app)

# --- The reference service. ----------------------------------------------------------------
set(service_doc ${CMAKE_INSTALL_DATADIR}/doc/vorn-keldra-service)
# Debian 12 keeps units in /lib; on merged-/usr systems that is the same folder.
install(FILES ${pkg_src}/vorn-keldra-service.service
  DESTINATION /lib/systemd/system COMPONENT service)
install(FILES ${pkg_src}/vorn-keldra-service.options
  DESTINATION /etc/vorn-keldra-service RENAME options COMPONENT service)
install(FILES ${pkg_out}/vorn-keldra-service.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT service)
install(FILES ${pkg_src}/service.copyright DESTINATION ${service_doc} RENAME copyright
  COMPONENT service)
install(FILES ${pkg_out}/changelog.gz DESTINATION ${service_doc} COMPONENT service)

# --- CPack. --------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn-keldra)
set(CPACK_PACKAGE_VERSION ${VK_VERSION})
set(CPACK_PACKAGE_VENDOR "Vorn Keldra")
set(CPACK_PACKAGE_CONTACT "Vorn Keldra <support@vornkeldra.app>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL app service)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vorn Keldra <support@vornkeldra.app>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vornkeldra.app/")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Stripped binaries; their debug symbols go to -dbgsym packages.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)

set(CPACK_DEBIAN_APP_PACKAGE_NAME vorn-keldra)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION education)
set(CPACK_COMPONENT_APP_DESCRIPTION "study client for medical learners
Vorn Keldra is a desktop study client for medical learners. Sign in to a
Vorn Keldra study service, keep a personal library of question banks
(QBanks) added from its catalog, and open each QBank to study it.

The user interface is compiled into the program; it needs a study service
to sign in to, such as the one in the vorn-keldra-service package.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME vorn-keldra-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION "reference study service for Vorn Keldra
The Vorn Keldra reference study service keeps accounts, device-bound
sessions, the QBank catalog and each account's library in an SQLite
database and serves them as JSON over HTTP.

This package runs it as a sandboxed systemd service under a user of its
own, with its data in /var/lib/vorn-keldra-service.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
  ${pkg_src}/service-scripts/postinst ${pkg_src}/service-scripts/prerm
  ${pkg_src}/service-scripts/postrm ${pkg_src}/service-scripts/conffiles)

include(CPack)
