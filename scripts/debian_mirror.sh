#!/usr/bin/env bash
# Prints the mirror this machine's apt already uses for a Debian archive: the
# first "deb" source (one-line or deb822 form) of that archive.
#   scripts/debian_mirror.sh [debian|debian-security]     (default: debian)
set -euo pipefail

archive=${1:-debian}
all=$(
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }' "$f"
    done
    true
)
case "$archive" in
    debian-security) mirror=$(grep -- '-security' <<<"$all" | head -n 1 || true) ;;
    debian) mirror=$(grep -v -- '-security' <<<"$all" | grep -i debian | head -n 1 || true) ;;
    *) echo "usage: $0 [debian|debian-security]" >&2; exit 2 ;;
esac
[ -n "$mirror" ] || { echo "no $archive mirror found in /etc/apt sources" >&2; exit 1; }
printf '%s\n' "$mirror"
