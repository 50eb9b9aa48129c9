# What a user installs: the plug-ins, the Standalone app, orvane-cli, the
# desktop entry and icon, the README and the licences, in one prefix layout
# (bin, lib/vst3, lib/lv2, share) that both packages share:
#   orvane-VERSION-linux-x86_64.tar.gz   that layout in a folder, with install.sh
#   orvane_VERSION_amd64.deb             that layout below /usr
# scripts/package.sh builds and makes both (cpack -G "TGZ;DEB" in the build folder).

install(DIRECTORY "${ORVANE_VST3_BUNDLE}/" DESTINATION lib/vst3/Orvane.vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${ORVANE_LV2_BUNDLE}/" DESTINATION lib/lv2/Orvane.lv2 USE_SOURCE_PERMISSIONS)
install(PROGRAMS "$<TARGET_FILE:Orvane_Standalone>" DESTINATION bin RENAME orvane)
install(TARGETS orvane-cli RUNTIME DESTINATION bin)
install(FILES Resources/orvane.desktop DESTINATION share/applications)
install(FILES Resources/orvane.svg DESTINATION share/icons/hicolor/scalable/apps)

# The licences: ours, the framework's (with the AGPL and GPL texts), FFmpeg's
# notice with where its source and configuration come from, the fonts'.
file(READ "${ORVANE_FFMPEG_ROOT}/ORIGIN" ORVANE_FFMPEG_ORIGIN)
configure_file(cmake/FfmpegNotice.in "${CMAKE_BINARY_DIR}/package/FFMPEG.NOTICE" @ONLY)
install(FILES
    README.md LICENSE
    "${CMAKE_BINARY_DIR}/package/FFMPEG.NOTICE"
    Resources/Jost_LICENSE_FONT
    DESTINATION share/doc/orvane)
install(FILES "${ORVANE_FFMPEG_ROOT}/COPYING.LGPLv2.1" DESTINATION share/doc/orvane RENAME FFMPEG.COPYING.LGPLv2.1)
install(FILES "${ORVANE_JUCE_ROOT}/share/doc/juce-modules-source/copyright" DESTINATION share/doc/orvane RENAME JUCE.copyright)

set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "True peak, loudness and RMS of a whole audio file, with gain matching and export")
set(CPACK_PACKAGE_CONTACT "Orvane <orvane@${ORVANE_WEB_HOST}>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${ORVANE_WEB_HOST}/orvane")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_THREADS 0)

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # Depends: what dpkg-shlibdeps finds the binaries need,
# and libcurl, which the update check loads when it first fetches.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 | libcurl3-gnutls")
set(CPACK_DEBIAN_FILE_NAME "orvane_${PROJECT_VERSION}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Measures a whole audio file and writes it out with exactly the gain needed
Orvane shows true peak (dBTP), IEC 60268-10 quasi-peak, loudness (LUFS, ITU-R
BS.1770 / EBU R 128) and RMS across the whole length of a WAV, AIFF, FLAC,
Ogg Vorbis or MP3 file, sets a gain that lands the highest true peak on a
target, and exports a gained 24-bit WAV. VST3 and LV2 plug-ins, a Standalone
app and the command-line tool orvane-cli.")

# Per generator: the archive's name, and install.sh at its top.
set(ORVANE_INSTALL_SCRIPT "${CMAKE_SOURCE_DIR}/scripts/install.sh")
configure_file(cmake/PackageGenerators.cmake.in "${CMAKE_BINARY_DIR}/package/PackageGenerators.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/package/PackageGenerators.cmake")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/PackageTarballExtras.cmake")

include(CPack)
