#!/usr/bin/env bash
# Installs everything Orvane needs to build and test, idempotently:
#   1. the system packages (this machine's own Debian archive),
#   2. the JUCE 8.0.6 module sources, taken from Debian 13's packages through a
#      private apt configuration and unpacked into .deps/juce (never installed),
#   3. the two Jost fonts from the npm registry, placed in Resources/.
# A second run downloads nothing when everything is already in place.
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
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev
    # every audio file is read through FFmpeg's libraries
    libavformat-dev libavcodec-dev libavutil-dev
    # the command line's parser (header only)
    libcli11-dev
    # tests and benchmarks
    libgtest-dev libbenchmark-dev libebur128-dev
    # testing as a user would: a display, a pointer, audio tools, real hosts
    xvfb xauth xdotool x11-utils imagemagick sox ffmpeg lame jalv jackd2 lilv-utils python3
    # a real DAW, headless, and a debugger for the backtrace of any crash in it
    ardour gdb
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

# The mirror this machine's apt already uses for the Debian archive: the first
# "deb" source (one-line or deb822 form) that is not the security archive.
debian_mirror() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }' "$f"
    done
} 2>/dev/null

fetch_juce() {
    local mirror apt_dir dl deb
    mirror=$(debian_mirror | grep -v -- '-security' | grep -i 'debian' | head -n 1 || true)
    [ -n "$mirror" ] || fail "no Debian mirror found in /etc/apt sources; cannot fetch JUCE"

    apt_dir="$deps/apt"
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/etc/sources.list.d" "$apt_dir/etc/preferences.d" \
             "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
    : > "$apt_dir/state/status"
    printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' \
        "$mirror" "$juce_suite" > "$apt_dir/etc/sources.list"
    local apt_opts=(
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
    note "fetching JUCE $juce_version from $juce_suite"
    apt-get "${apt_opts[@]}" -qq update || fail "apt-get update of the private $juce_suite configuration failed"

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
    rm -rf "$apt_dir" "$dl"
}

[ -f "$juce_stamp" ] || fetch_juce

# --- 3. Fonts --------------------------------------------------------------------
font_package=@expo-google-fonts/jost@0.4.2
declare -A fonts=(
    [400Regular/Jost_400Regular.ttf]=5a2728ff94598c006a0f262d367216598076dc269fe20f78044843ef08b3842f
    [500Medium/Jost_500Medium.ttf]=07aebfbb345c3e5faca53cdc2cdb09bfae3cd696358a79d153060625129ef580
)

font_ok() { [ -f "$2" ] && echo "$1  $2" | sha256sum --quiet -c - >/dev/null 2>&1; }

need_fonts=0
for f in "${!fonts[@]}"; do font_ok "${fonts[$f]}" "$root/Resources/$(basename "$f")" || need_fonts=1; done
if ((need_fonts)); then
    note "fetching $font_package"
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    (cd "$tmp" && npm pack --silent "$font_package" >/dev/null) || fail "npm pack $font_package failed"
    tar -xzf "$tmp"/*.tgz -C "$tmp"
    for f in "${!fonts[@]}"; do
        font_ok "${fonts[$f]}" "$tmp/package/$f" || fail "SHA-256 mismatch or missing file: $f in $font_package"
        cp "$tmp/package/$f" "$root/Resources/"
    done
fi
