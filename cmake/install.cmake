# What `cmake --install` puts where, and the packages CPack makes of it.
#
# The default install is the installed layout: the executable in the prefix's bin folder, its
# artwork read-only in share/korvessa/assets, the desktop entry, metainfo and themed icons.
# The component "portable" (installed only when asked for) is the layout that runs from any
# folder: the executable with "KVS resources/assets" beside it.

set(KVS_APP_ID com.morrowdale.Korvessa)
# The date of the release named by project(VERSION), for the metainfo.
set(KVS_RELEASE_DATE 2026-12-21)
set(KVS_ART "${CMAKE_BINARY_DIR}/KVS resources/assets")
set(KVS_SHARE "${CMAKE_INSTALL_DATADIR}/korvessa")

install(TARGETS korvessa korvessa-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT korvessa)
# Only the drawn pictures: a development run keeps its own brand kits beside them.
foreach(dir icons/15px icons/25px icons/app splash)
  install(DIRECTORY "${KVS_ART}/${dir}/" DESTINATION "${KVS_SHARE}/assets/${dir}" COMPONENT korvessa
    FILES_MATCHING PATTERN "*.png")
  install(DIRECTORY "${KVS_ART}/${dir}/" DESTINATION "KVS resources/assets/${dir}" COMPONENT portable
    EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.png")
endforeach()
install(TARGETS korvessa korvessa-cli RUNTIME DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)

# The command line's manual page, made from its own --help by help2man at build time.
find_program(KVS_HELP2MAN help2man)
if(KVS_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  set(KVS_MAN_PAGE ${CMAKE_BINARY_DIR}/dist/korvessa-cli.1)
  add_custom_command(
    OUTPUT ${KVS_MAN_PAGE}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist
    COMMAND ${KVS_HELP2MAN} --no-info --section=1 --source=Morrowdale
            "--name=run Korvessa's video and picture workflows without a window"
            --output=${KVS_MAN_PAGE} $<TARGET_FILE:korvessa-cli>
    COMMAND gzip -9nf ${KVS_MAN_PAGE}
    DEPENDS korvessa-cli
    COMMENT "Writing the korvessa-cli manual page"
    VERBATIM)
  add_custom_target(kvs_man_page ALL DEPENDS ${KVS_MAN_PAGE}.gz)
  install(FILES ${KVS_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT korvessa)
else()
  message(STATUS "help2man not found: korvessa-cli is installed without a manual page")
endif()

if(UNIX AND NOT APPLE)
  configure_file(${CMAKE_SOURCE_DIR}/dist/${KVS_APP_ID}.metainfo.xml.in
    ${CMAKE_BINARY_DIR}/dist/${KVS_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_SOURCE_DIR}/dist/${KVS_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT korvessa)
  install(FILES ${CMAKE_BINARY_DIR}/dist/${KVS_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT korvessa)
  foreach(size 48 128 256)
    install(FILES "${KVS_ART}/icons/app/korvessa_${size}.png"
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      RENAME ${KVS_APP_ID}.png COMPONENT korvessa)
  endforeach()
endif()

# Packages: `cpack -G DEB` (with a debug-symbols package) and `cpack -G TGZ` (the portable
# layout); cmake/package_generators.cmake picks each one's component.
set(CPACK_PACKAGE_NAME korvessa)
set(CPACK_PACKAGE_VENDOR Morrowdale)
set(CPACK_PACKAGE_CONTACT "Morrowdale <korvessa@morrowdale.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Batch toolbox for short video clips and still images")
set(CPACK_PACKAGE_DESCRIPTION "Korvessa is one window with eight tabs, each a workflow over files you pick: \
encode and cross-fade-merge clips under a branded title and music, duplicate a clip series at rising \
speeds, retime videos with motion interpolation, trim frame by frame, apply image effects to a folder, \
crop images, and brand videos with a logo intro and a watermark. Video work is done by ffmpeg. \
korvessa-cli runs the same workflows from a shell, without a display, for scripts and job runners.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY korvessa)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/package_generators.cmake)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_KORVESSA_PACKAGE_NAME korvessa)
set(CPACK_DEBIAN_KORVESSA_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run, not linked: the tools, and Qt's platform plugins, without which no window opens.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, qt6-qpa-plugins")
# Pictures in more formats (TIFF, WebP) and the font the splash and title fall back on.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-image-formats-plugins, fonts-dejavu-core")
# korvessa-dbgsym: call chains in installed crash reports keep their source lines.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_KORVESSA_DEBUGINFO_PACKAGE ON)

set(CPACK_ARCHIVE_PORTABLE_FILE_NAME korvessa-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-portable)
include(CPack)
