# FFmpeg's decoders as scripts/setup.sh built them into .deps/ffmpeg: static,
# position-independent, configured for the formats the reader accepts and
# nothing else. Linked into every target that reads audio, so that no
# binary needs (or meets) the system's own FFmpeg.
#
# A macOS build runs the same configuration: scripts/setup.sh's
# `ffmpeg_configuration` over FFmpeg's 5.1 source, installed into a prefix
# given here.
set(ORVANE_FFMPEG_ROOT "${CMAKE_SOURCE_DIR}/.deps/ffmpeg" CACHE PATH "FFmpeg built for Orvane (static)")

set(ORVANE_FFMPEG_LIBRARIES)
foreach(lib avformat avcodec avutil)   # in link order: each uses the next
    set(archive "${ORVANE_FFMPEG_ROOT}/lib/lib${lib}.a")
    if(NOT EXISTS "${archive}")
        message(FATAL_ERROR "${archive} is missing: run scripts/setup.sh first")
    endif()
    list(APPEND ORVANE_FFMPEG_LIBRARIES "${archive}")
endforeach()

find_package(Threads REQUIRED)
add_library(OrvaneFfmpeg INTERFACE)
target_include_directories(OrvaneFfmpeg SYSTEM INTERFACE "${ORVANE_FFMPEG_ROOT}/include")
target_link_libraries(OrvaneFfmpeg INTERFACE ${ORVANE_FFMPEG_LIBRARIES} Threads::Threads m)
