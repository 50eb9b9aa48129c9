# Brings in the JUCE modules that scripts/setup.sh unpacked into .deps/juce.
#
# The package's own JUCEConfig.cmake is not used: it hard-codes /usr paths and
# imports prebuilt helper tools that need a newer C library than our build
# machines have. Including the two CMake modules directly makes JUCE build its
# LV2 and VST3 manifest helpers from source instead.

# On macOS, where the Debian package (which also lacks the Audio Unit wrapper)
# is no use, point ORVANE_JUCE_SOURCE_DIR at JUCE's own 8.0.6 release instead.
set(ORVANE_JUCE_SOURCE_DIR "" CACHE PATH "A JUCE 8.0.6 source tree to use instead of the Debian package")
if(ORVANE_JUCE_SOURCE_DIR)
    add_subdirectory("${ORVANE_JUCE_SOURCE_DIR}" juce)
    return()
endif()

set(ORVANE_JUCE_ROOT "${CMAKE_SOURCE_DIR}/.deps/juce/usr" CACHE PATH "Unpacked JUCE package root")
set(ORVANE_JUCE_CMAKE_DIR "${ORVANE_JUCE_ROOT}/lib/x86_64-linux-gnu/cmake/JUCE-8.0.6")
set(JUCE_MODULES_DIR "${ORVANE_JUCE_ROOT}/share/juce/modules" CACHE INTERNAL "The path to JUCE modules")

if(NOT EXISTS "${ORVANE_JUCE_CMAKE_DIR}/JUCEUtils.cmake")
    message(FATAL_ERROR "JUCE is missing from ${ORVANE_JUCE_ROOT}: run scripts/setup.sh first")
endif()

include("${ORVANE_JUCE_CMAKE_DIR}/JUCEModuleSupport.cmake")
include("${ORVANE_JUCE_CMAKE_DIR}/JUCEUtils.cmake")

set(ORVANE_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_formats juce_audio_devices juce_audio_processors
    juce_audio_plugin_client juce_audio_utils)

foreach(module IN LISTS ORVANE_JUCE_MODULES)
    juce_add_module("${JUCE_MODULES_DIR}/${module}" ALIAS_NAMESPACE juce)
endforeach()

# Debian's repack drops the bundled zlib and expects the system's instead.
# (Its FLAC and Ogg Vorbis code, which would need the system's libraries
# too, is switched off: FFmpeg reads every file.)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORVANE_ZLIB REQUIRED IMPORTED_TARGET zlib)
target_link_libraries(juce_core INTERFACE PkgConfig::ORVANE_ZLIB)
