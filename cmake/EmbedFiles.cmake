# Compiles files into a program as constant byte arrays, without JUCE's
# juceaide tool (whose prebuilt copy cannot run on our build machines).
#
#   orvane_embed_files(<target> NAMESPACE <ns> HEADER <name.h> FILES <file>...)
#
# creates a static library <target> whose header <name.h> declares, for each
# file "Some-Name.ttf", `extern const unsigned char SomeName_ttf[]` and
# `extern const int SomeName_ttfSize` inside namespace <ns>.
# Run with -P, the same file is the build step that writes the sources.

function(_orvane_embed_symbol file out)
    get_filename_component(name "${file}" NAME)
    string(MAKE_C_IDENTIFIER "${name}" symbol)
    set(${out} "${symbol}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    # Build step: write OUT_HEADER and OUT_SOURCE for FILES ('|'-separated).
    string(REPLACE "|" ";" FILES "${FILES}")
    set(header "// Generated at build time: do not edit.\n#pragma once\n\nnamespace ${NAMESPACE}\n{\n")
    set(source "// Generated at build time: do not edit.\n#include \"${HEADER_NAME}\"\n\nnamespace ${NAMESPACE}\n{\n")
    foreach(file IN LISTS FILES)
        _orvane_embed_symbol("${file}" symbol)
        file(READ "${file}" hex HEX)
        string(LENGTH "${hex}" hexLength)
        math(EXPR size "${hexLength} / 2")
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
        string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
        string(APPEND header "    extern const unsigned char ${symbol}[];\n    extern const int ${symbol}Size;\n")
        string(APPEND source "    extern const unsigned char ${symbol}[] = {\n    ${bytes}\n    };\n    extern const int ${symbol}Size = ${size};\n\n")
    endforeach()
    string(APPEND header "}\n")
    string(APPEND source "}\n")
    file(WRITE "${OUT_HEADER}.tmp" "${header}")
    file(WRITE "${OUT_SOURCE}" "${source}")
    # Rewrite the header only when it changes, so dependants are not rebuilt.
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT_HEADER}.tmp" "${OUT_HEADER}")
    file(REMOVE "${OUT_HEADER}.tmp")
    return()
endif()

set(_ORVANE_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(orvane_embed_files target)
    cmake_parse_arguments(ARG "" "NAMESPACE;HEADER" "FILES" ${ARGN})
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    set(header "${dir}/${ARG_HEADER}")
    set(source "${dir}/${target}.cpp")
    foreach(file IN LISTS ARG_FILES)
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "${file} is missing: run scripts/setup.sh first")
        endif()
    endforeach()
    list(JOIN ARG_FILES "|" fileList)
    add_custom_command(
        OUTPUT "${header}" "${source}"
        COMMAND ${CMAKE_COMMAND} -D "NAMESPACE=${ARG_NAMESPACE}" -D "HEADER_NAME=${ARG_HEADER}"
                -D "OUT_HEADER=${header}" -D "OUT_SOURCE=${source}" -D "FILES=${fileList}"
                -P "${_ORVANE_EMBED_SCRIPT}"
        DEPENDS ${ARG_FILES} "${_ORVANE_EMBED_SCRIPT}"
        COMMENT "Embedding ${ARG_HEADER}"
        VERBATIM)
    add_library(${target} STATIC "${source}" "${header}")
    target_include_directories(${target} PUBLIC "${dir}")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
