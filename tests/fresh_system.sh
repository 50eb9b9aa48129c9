#!/usr/bin/env bash
# Orvane on a machine that never built it: a minimal Debian 12 root (made by
# debootstrap once, then kept as a tarball outside the clone, so that later
# runs take seconds), the .deb installed into it with apt (which brings
# runtime libraries only: no -dev package, no compiler), and inside it:
#   orvane-cli analyze --json on a file of each format, read exactly as the
#   build tree reads them; match and plot; lv2ls finding the LV2 plug-in; a
#   small host of ours instantiating the LV2 and the VST3 and passing blocks
#   at +6 dB, exact.
# Fails, never skips, when the root cannot be made.
#   fresh_system.sh DEB HOST_TESTS BUILT_CLI
set -euo pipefail

deb=$1 host_tests=$2 built_cli=$3
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" = 0 ] || fail "making a Debian root needs root"
[ -f "$deb" ] || fail "no package at $deb (scripts/package.sh makes it)"

cache=${ORVANE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane}
mkdir -p "$cache/apt-archives/partial"
work=$(mktemp -d /var/tmp/orvane-fresh.XXXXXX)
trap 'rm -rf "$work"' EXIT
root="$work/root"

mirror=$("$(dirname "${BASH_SOURCE[0]}")/../scripts/debian_mirror.sh") || fail "no Debian mirror in /etc/apt"

# 1. The root: debootstrap's minimal variant, once.
base="$cache/debian12-minbase.tar"
if [ ! -f "$base" ]; then
    echo "making a minimal Debian 12 root (once; kept in $base)"
    debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 \
        || { tail -20 "$work/debootstrap.log"; fail "debootstrap could not make a Debian 12 root"; }
    rm -rf "$work/base/var/cache/apt/archives/"*.deb "$work/base/var/lib/apt/lists/"*_Packages
    tar -C "$work/base" -cf "$base.part" . && mv "$base.part" "$base"
    rm -rf "$work/base"
fi
mkdir -p "$root"
tar -C "$root" -xf "$base" || fail "cannot unpack $base"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# Commands inside the root, in a mount namespace of their own (nothing stays
# mounted), with the downloaded packages kept in the cache for the next run.
inside() {
    unshare --mount --fork /bin/sh -c '
        root=$1 archives=$2; shift 2
        mount -t proc proc "$root/proc" && mount --bind /dev "$root/dev" \
            && mount --bind "$archives" "$root/var/cache/apt/archives" \
            && exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"' \
        _ "$root" "$cache/apt-archives" "$@"
}

# 2. The package, installed as a user installs it.
cp "$deb" "$root/tmp/orvane.deb"
inside apt-get -qq update >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get update in the root"; }
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/orvane.deb lilv-utils \
    >>"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log"; fail "apt could not install the package"; }
dev=$(inside dpkg-query -W -f='${Package}\n' | grep -E -- '-dev$' || true)
[ -z "$dev" ] || fail "installing brought development packages: $dev"
for compiler in cc gcc g++ c++ clang; do
    ! inside sh -c "command -v $compiler" >/dev/null || fail "installing brought a compiler ($compiler)"
done
! inside sh -c 'ls /usr/lib/x86_64-linux-gnu/ | grep -E "^lib(avcodec|avformat|avutil)\."' || fail "installing brought the system's FFmpeg"

# 3. A file of each format, made here, read there exactly as here.
mkdir -p "$root/tmp/files"
files="$root/tmp/files"
sox -n -r 48000 -c 2 -b 24 "$files/tone.wav" synth 3 sine 997 sine 440 vol 0.5
sox "$files/tone.wav" -b 16 "$files/tone.aiff"
sox "$files/tone.wav" "$files/tone.flac"
sox "$files/tone.wav" -C 5 "$files/tone.ogg"
lame --quiet -b 192 "$files/tone.wav" "$files/tone.mp3"
for f in tone.wav tone.aiff tone.flac tone.ogg tone.mp3; do
    there=$(inside orvane-cli analyze --json "/tmp/files/$f") || fail "orvane-cli in the root could not read $f"
    here=$("$built_cli" analyze --json "$files/$f") || fail "the build's orvane-cli could not read $f"
    python3 - "$there" "$here" "$f" <<'PY' || fail "$f reads differently in the root"
import json, sys
there, here = (json.loads(t) for t in sys.argv[1:3])
for d in (there, here):
    d.pop("file")
if there != here:
    sys.exit(f"{sys.argv[3]}: {there} != {here}")
PY
done

inside orvane-cli match /tmp/files/tone.flac --target -1 --out /tmp/files/matched.wav >/dev/null \
    || fail "orvane-cli match in the root"
peak=$("$built_cli" analyze --json "$files/matched.wav" | python3 -c 'import json,sys; print(json.load(sys.stdin)["truePeakMax"])')
python3 -c "import sys; sys.exit(abs($peak + 1.0) > 0.01)" || fail "the export in the root peaks at $peak dBTP, not -1"
inside orvane-cli plot /tmp/files/tone.ogg --out /tmp/files/tone.png >/dev/null || fail "orvane-cli plot in the root"
[ "$(head -c 8 "$files/tone.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "plot wrote no PNG"

# 4. The plug-ins where hosts look: lilv finds the LV2; our host runs both.
inside lv2ls | grep -qx 'urn:orvane:orvane' || fail "lv2ls in the root does not list urn:orvane:orvane"
cp "$host_tests" "$root/tmp/orvane_host_tests"
inside env ORVANE_VST3_BUNDLE=/usr/lib/vst3/Orvane.vst3 ORVANE_LV2_BUNDLE=/usr/lib/lv2/Orvane.lv2 ORVANE_UPDATE_SERVER= \
    /tmp/orvane_host_tests --gtest_filter='Formats/HostedPlugin.*' >"$work/host.log" 2>&1 \
    || { cat "$work/host.log"; fail "the plug-ins in the root"; }
grep -q 'PASSED.*6 tests' "$work/host.log" || { cat "$work/host.log"; fail "not every hosted test ran in the root"; }

echo "PASS: installed from the package into a fresh Debian 12 root; every format, match, plot, lv2ls and both plug-ins there"
