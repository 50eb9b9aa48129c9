#!/usr/bin/env bash
# Installs everything Orvane needs to build and test, idempotently:
#   1. the system packages (this machine's own Debian archive),
#   2. the JUCE 8.0.6 module sources, taken from Debian 13's packages through a
#      private apt configuration and unpacked into .deps/juce (never installed),
#   3. FFmpeg's decoders, built from Debian's own source package of the FFmpeg
#      release this machine runs, configured for the formats Orvane reads and
#      nothing else, static and LGPL, into .deps/ffmpeg,
#   4. the two Jost fonts from the npm registry, placed in Resources/.
# A second run downloads and builds nothing when everything is already in place.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps="$root/.deps"

fail() { printf 'setup: %s\n' "$*" >&2; exit 1; }
note() { printf 'setup: %s\n' "$*" >&2; }

# --- 1. System packages --------------------------------------------------------
system_packages=(
    # compiler cache and build tools
    ccache ninja-build pkg-config cmake g++
    # libraries JUCE links on Linux (Debian's JUCE expects the system codecs)
    libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev libfreetype-dev
    libfontconfig1-dev libx11-dev libxcomposite-dev libxcursor-dev libxext-dev
    libxinerama-dev libxrandr-dev libxrender-dev libglu1-mesa-dev
    zlib1g-dev libpng-dev libjpeg-dev
    # FFmpeg's decoders, built here from Debian's source package: its unpacking
    # tool and the assembler of its optimised routines
    dpkg-dev nasm
    # a test loads the system's own FFmpeg beside Orvane's in one process
    libavformat-dev libavcodec-dev libavutil-dev
    # the command line's parser (header only)
    libcli11-dev
    # tests and benchmarks (the tests write FLAC and Ogg Vorbis files with the
    # framework's codecs, over the system's libraries)
    libgtest-dev libbenchmark-dev libebur128-dev libflac-dev libvorbis-dev libogg-dev
    # testing as a user would: a display, a pointer, audio tools, real hosts
    xvfb xauth xdotool x11-utils imagemagick sox ffmpeg lame jalv jackd2 lilv-utils python3
    # a real DAW, headless, and a debugger for the backtrace of any crash in it
    ardour gdb
    # a scheduler as a user has one: orvane-cli's shards run side by side under GNU parallel
    parallel
    # the packages: made, checked, and installed into a fresh Debian root
    fakeroot debootstrap desktop-file-utils binutils
)

missing=()
for p in "${system_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
# npm fetches the fonts; a machine whose Node.js brings its own npm keeps it.
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
    note "installing ${missing[*]}"
    [ "$(id -u)" = 0 ] && sudo= || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- 2. JUCE module sources ----------------------------------------------------
juce_version=8.0.6+ds-2
juce_suite=trixie
declare -A juce_debs=(
    [juce-modules-source-data_${juce_version}_all.deb]=ecc4a578b6927a59b7805839a955697242a4848a66fbe9ac99c9405cb7df3b91
    [juce-modules-source_${juce_version}_amd64.deb]=a57ea8fd7b7c9e213b04737c8f28cee7a4fdb0930fce16dae28f822965a5872e
)
juce_dir="$deps/juce"
juce_stamp="$juce_dir/.unpacked-$juce_version"

debian_mirror_of() {   # $1: the archive (debian or debian-security)
    "$root/scripts/debian_mirror.sh" "$1" || fail "cannot fetch from Debian without its mirror"
}

# A private apt configuration in .deps/apt from the source lines given (one
# per argument, without the signed-by option), updated; it sets apt_opts.
# Nothing of it touches the system's own apt state.
private_apt() {
    local apt_dir="$deps/apt" line
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/etc/sources.list.d" "$apt_dir/etc/preferences.d" \
             "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
    : > "$apt_dir/state/status"
    for line in "$@"; do
        printf '%s [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s\n' "${line%% *}" "${line#* }"
    done > "$apt_dir/etc/sources.list"
    apt_opts=(
        -o "Dir::Etc::sourcelist=$apt_dir/etc/sources.list"
        -o "Dir::Etc::sourceparts=$apt_dir/etc/sources.list.d"
        -o "Dir::Etc::preferencesparts=$apt_dir/etc/preferences.d"
        -o "Dir::State=$apt_dir/state"
        -o "Dir::State::status=$apt_dir/state/status"
        -o "Dir::Cache=$apt_dir/cache"
        -o "APT::Architecture=amd64"
        -o "APT::Sandbox::User=root"
        -o "Debug::NoLocking=1"
    )
    apt-get "${apt_opts[@]}" -qq update || fail "apt-get update of a private configuration ($*) failed"
}

fetch_juce() {
    local dl deb mirror
    note "fetching JUCE $juce_version from $juce_suite"
    mirror=$(debian_mirror_of debian)
    private_apt "deb $mirror $juce_suite main"

    dl="$deps/debs"
    rm -rf "$dl"   # never reuse a download that failed its check
    mkdir -p "$dl"
    (cd "$dl" && apt-get "${apt_opts[@]}" -qq download \
        "juce-modules-source=$juce_version" "juce-modules-source-data=$juce_version") \
        || fail "juce-modules-source $juce_version is not available from $juce_suite"
    for deb in "${!juce_debs[@]}"; do
        [ -f "$dl/$deb" ] || fail "missing $deb after download"
        echo "${juce_debs[$deb]}  $dl/$deb" | sha256sum --quiet -c - \
            || fail "SHA-256 mismatch for $deb: refusing to use it"
    done

    rm -rf "$juce_dir"
    mkdir -p "$juce_dir"
    for deb in "${!juce_debs[@]}"; do dpkg-deb -x "$dl/$deb" "$juce_dir"; done
    touch "$juce_stamp"
    rm -rf "$deps/apt" "$dl"
}

[ -f "$juce_stamp" ] || fetch_juce

# --- 3. FFmpeg's decoders ------------------------------------------------------
# The release this machine runs (the one its own ffmpeg and libraries are), so
# that Orvane decodes exactly as they do.
ffmpeg_version=$(dpkg-query -W -f='${Version}' libavcodec59 2>/dev/null) \
    || fail "libavcodec59 is not installed: cannot tell which FFmpeg release to build"
# Only what the reader accepts: the demuxers of WAV, AIFF/AIFF-C, FLAC, Ogg and
# MP3 (and the WAV demuxer's check for a compressed bitstream stored as PCM),
# their decoders and parsers. No programs, devices, filters, network, hardware
# or external libraries; LGPL; static and position-independent, for the
# plug-ins' shared objects.
ffmpeg_configuration=(
    --disable-everything --disable-autodetect --disable-programs --disable-doc
    --disable-network --disable-iconv --disable-avdevice --disable-avfilter
    --disable-swscale --disable-swresample --disable-postproc --disable-debug
    --enable-static --disable-shared --enable-pic
    --enable-demuxer=wav,aiff,flac,ogg,mp3,spdif
    --enable-decoder=flac,vorbis,mp3float,pcm_u8,pcm_s8,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be,pcm_f32le,pcm_f32be,pcm_f64le,pcm_f64be
    --enable-parser=flac,mpegaudio,vorbis
)
ffmpeg_dir="$deps/ffmpeg"
ffmpeg_key=$(printf '%s\n' "$ffmpeg_version" "${ffmpeg_configuration[@]}" | sha256sum | cut -c1-16)
ffmpeg_stamp="$ffmpeg_dir/.built-$ffmpeg_key"

build_ffmpeg() {
    local src="$deps/ffmpeg-source" dsc cc=gcc
    note "fetching FFmpeg $ffmpeg_version's source from Debian"
    # The version lives in bookworm and, for its security updates, in
    # bookworm-security: ask both.
    local mirror security
    mirror=$(debian_mirror_of debian)
    security=$(debian_mirror_of debian-security)
    private_apt "deb-src $mirror bookworm main" "deb-src $security bookworm-security main"
    rm -rf "$src" && mkdir -p "$src"
    # apt checks the .dsc against the signed archive index, and dpkg-source
    # checks every tarball against the hashes of the .dsc as it unpacks.
    (cd "$src" && apt-get "${apt_opts[@]}" -qq source --download-only "ffmpeg=$ffmpeg_version") \
        || fail "FFmpeg $ffmpeg_version's source package is not available from Debian"
    dsc=$(ls "$src"/ffmpeg_*.dsc)
    # (Its own signature check needs a keyring of Debian's developers; the
    # archive's signature already vouches for the .dsc.)
    (cd "$src" && dpkg-source --require-strong-checksums -x "$dsc" tree >unpack.out 2>&1) \
        || { cat "$src/unpack.out" >&2; fail "FFmpeg's source package does not match the hashes of its .dsc: refusing to use it"; }

    note "building FFmpeg $ffmpeg_version for Orvane (once per version and configuration)"
    # Through ccache, so that a fresh clone elsewhere builds it in seconds.
    if command -v ccache >/dev/null; then
        cc="ccache gcc"
        export CCACHE_BASEDIR="$src/tree" CCACHE_NOHASHDIR=true
    fi
    rm -rf "$ffmpeg_dir"
    (cd "$src/tree" \
        && ./configure --prefix="$ffmpeg_dir" --cc="$cc" "${ffmpeg_configuration[@]}" >configure.out 2>&1 \
        && make -j"$(nproc)" >make.out 2>&1 \
        && make install >/dev/null 2>&1) \
        || fail "building FFmpeg failed: see $src/tree/configure.out and make.out"
    grep -q '^License: LGPL' "$src/tree/configure.out" || fail "FFmpeg's configuration is not LGPL"
    # Where the source and its configuration came from, for the licence notice.
    {
        echo "FFmpeg $ffmpeg_version, from Debian's source package $(basename "$dsc")"
        echo "configured with: ${ffmpeg_configuration[*]}"
    } > "$ffmpeg_dir/ORIGIN"
    cp "$src/tree/COPYING.LGPLv2.1" "$ffmpeg_dir/"
    touch "$ffmpeg_stamp"
    rm -rf "$deps/apt" "$src"
}

[ -f "$ffmpeg_stamp" ] || build_ffmpeg

# --- 4. Fonts --------------------------------------------------------------------
font_package=@expo-google-fonts/jost@0.4.2
# (The fonts' licence travels with the packages, as Jost_LICENSE_FONT.)
declare -A fonts=(
    [400Regular/Jost_400Regular.ttf]=5a2728ff94598c006a0f262d367216598076dc269fe20f78044843ef08b3842f
    [500Medium/Jost_500Medium.ttf]=07aebfbb345c3e5faca53cdc2cdb09bfae3cd696358a79d153060625129ef580
    [LICENSE_FONT]=1af3438a4d5f0ed2bdbc5751a5a67ebf6d537334161184b7fbb68503ef0ea0c5
)
placed_name() { case "$1" in LICENSE_FONT) echo Jost_LICENSE_FONT ;; *) basename "$1" ;; esac; }

font_ok() { [ -f "$2" ] && echo "$1  $2" | sha256sum --quiet -c - >/dev/null 2>&1; }

need_fonts=0
for f in "${!fonts[@]}"; do font_ok "${fonts[$f]}" "$root/Resources/$(placed_name "$f")" || need_fonts=1; done
if ((need_fonts)); then
    note "fetching $font_package"
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    (cd "$tmp" && npm pack --silent "$font_package" >/dev/null) || fail "npm pack $font_package failed"
    tar -xzf "$tmp"/*.tgz -C "$tmp"
    for f in "${!fonts[@]}"; do
        font_ok "${fonts[$f]}" "$tmp/package/$f" || fail "SHA-256 mismatch or missing file: $f in $font_package"
        cp "$tmp/package/$f" "$root/Resources/$(placed_name "$f")"
    done
fi
