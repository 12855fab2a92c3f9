#!/usr/bin/env bash
# The session image starts FROM ubuntu:22.04, but no image registry can be reached here. This
# builds a local stand-in under that tag once (a minimal Debian bookworm made by debootstrap from
# Debian's archive, which apt inside the image build reaches as well), and reuses it afterwards.
set -euo pipefail

tag=ubuntu:22.04
mirror=http://deb.debian.org/debian

if docker image inspect "$tag" >/dev/null 2>&1; then
    echo "Base image $tag: present"
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi

root_dir=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-base-XXXXXX")
cleanup() { "${as_root[@]}" rm -rf --one-file-system "$root_dir"; }
trap cleanup EXIT

echo "Base image $tag: building a stand-in with debootstrap (bookworm, minbase)"
"${as_root[@]}" debootstrap --variant=minbase bookworm "$root_dir" "$mirror" >"$root_dir.log" 2>&1 || {
    tail -n 40 "$root_dir.log" >&2
    rm -f "$root_dir.log"
    exit 1
}
rm -f "$root_dir.log"
"${as_root[@]}" tar -C "$root_dir" -c . | docker import --change 'CMD ["/bin/bash"]' - "$tag" >/dev/null
echo "Base image $tag: imported"
