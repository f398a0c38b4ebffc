# Install rules and the Debian package (CPack DEB) of the app, the simulator,
# the shipped defaults and the systemd service.
#
# Configure with -DCMAKE_INSTALL_PREFIX=/usr for a package (scripts/package.sh
# does); the unit then goes to /lib/systemd/system and the settings file to
# /etc/default, where Debian 12 keeps them.
include(GNUInstallDirs)

# OCELIX_SYSTEMD_UNIT_DIR may name another unit folder; by default it follows
# the install prefix, also when the prefix changes in an existing tree.
if(OCELIX_SYSTEMD_UNIT_DIR)
  set(ocelix_unit_dir "${OCELIX_SYSTEMD_UNIT_DIR}")
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(ocelix_unit_dir "/lib/systemd/system")
else()
  set(ocelix_unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()

set(OCELIX_DEFAULTS_DIR "${CMAKE_INSTALL_FULL_DATADIR}/ocelix")
set(OCELIX_DEFAULT_FILE "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/ocelix")
set(OCELIX_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/ocelix")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS ocelix ocelix_robot_sim ocelix-camera-model RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The service seeds its state folder from the site default: camera 0 and no
# calibration, so a new controller answers "not calibrated" until the wizard
# has run, never with the sample's calibration and picture. Only the
# no-camera placeholder comes with it; the reference part is taught on site.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/site-default/rcapp.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/ocelix")
install(FILES "${PROJECT_SOURCE_DIR}/Data/NoCamera.bmp" DESTINATION "${CMAKE_INSTALL_DATADIR}/ocelix/Data")
# The sample (simulation on the sample picture, with its calibration and
# reference part) for trying the app with ocelix-robot-sim; the service never
# copies it.
install(FILES "${PROJECT_SOURCE_DIR}/rcapp.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/ocelix/sample")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/Data" DESTINATION "${CMAKE_INSTALL_DATADIR}/ocelix/sample")

configure_file("${PROJECT_SOURCE_DIR}/packaging/ocelix.service.in"
  "${CMAKE_BINARY_DIR}/packaging/ocelix.service" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/packaging/ocelix.service" DESTINATION "${ocelix_unit_dir}")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/default"
  DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default" RENAME ocelix)

# Manual pages, compressed as Debian wants them.
foreach(page ocelix.1 ocelix-robot-sim.1 ocelix-camera-model.1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/packaging/${page}")
  execute_process(COMMAND gzip -9n -c "${PROJECT_SOURCE_DIR}/packaging/${page}"
    OUTPUT_FILE "${CMAKE_BINARY_DIR}/packaging/${page}.gz" COMMAND_ERROR_IS_FATAL ANY)
  install(FILES "${CMAKE_BINARY_DIR}/packaging/${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()

# Debian wants the changelog compressed without a time stamp.
set(ocelix_changelog "${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog")
execute_process(COMMAND gzip -9n -c "${PROJECT_SOURCE_DIR}/packaging/changelog"
  OUTPUT_FILE "${ocelix_changelog}" COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${ocelix_changelog}" "${PROJECT_SOURCE_DIR}/README.md"
  DESTINATION "${OCELIX_DOC_DIR}")

# Package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ocelix)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PACKAGE_CONTACT "The Ocelix developers <ocelix@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "machine vision app for industrial robot controllers")
set(CPACK_PACKAGE_DESCRIPTION
  "Ocelix runs beside the robot control on the controller and finds parts in\ncamera pictures by colour and contour shape or as blobs. Robot programs call\nits app function Object_detection to get a part's pose in robot coordinates.\nThe package holds the app, run as the systemd service ocelix, and the\nrobot-control simulator ocelix-robot-sim.")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${PROJECT_SOURCE_DIR}/packaging/postinst"
  "${PROJECT_SOURCE_DIR}/packaging/prerm"
  "${PROJECT_SOURCE_DIR}/packaging/postrm"
  "${PROJECT_SOURCE_DIR}/packaging/conffiles")

if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps cannot read a foreign root: the library packages are
  # listed by hand and scripts/package.sh checks them against the list the
  # native package computes.
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  else()
    message(FATAL_ERROR "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  file(READ "${PROJECT_SOURCE_DIR}/packaging/library-depends" ocelix_library_depends)
  string(STRIP "${ocelix_library_depends}" ocelix_library_depends)
  string(REPLACE "\n" " " ocelix_library_depends "${ocelix_library_depends}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, ${ocelix_library_depends}")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
endif()

include(CPack)
