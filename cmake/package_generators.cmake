# Read by cpack for each generator: the .deb is the installed layout, the archive the portable one.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL korvessa)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # A package's files sit at their installed paths, never under a folder of the package's name.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL portable)
  # The archive unpacks into a folder of that name, which then holds the executable and
  # "KVS resources".
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # Also the name of the folder the archive unpacks into.
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}-portable")
endif()
