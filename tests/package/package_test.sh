#!/usr/bin/env bash
# The Debian package, proven on a clean Debian 12: it builds, holds the program, its desktop entry
# and its icon (and not the development backend), installs with apt-get in a fresh container of
# the base image, puts kestrova-agent on PATH, passes desktop-file-validate, and opens its window
# under xvfb-run, found by its title with xdotool.
# Usage: package_test.sh BUILD_DIR. Needs the Docker engine and the base image ubuntu:22.04
# (scripts/prepare_test_env.sh); apt inside the container reaches Debian's archive.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)
image=ubuntu:22.04
title="Kestrova Compute Agent"

started=$(date +%s)
phase() { echo "== $1 ($(($(date +%s) - started)) s)"; }
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

phase "building the package"
deb=$(KESTROVA_BUILD_DIR=$build_dir "$top/scripts/package.sh" | tail -n 1)
[ -f "$deb" ] || fail "scripts/package.sh printed no package"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ "$(basename "$deb")" = "kestrova-agent_${version}_amd64.deb" ] || fail "unexpected name $deb"

phase "checking its contents and fields"
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in ./usr/bin/kestrova-agent ./usr/share/applications/kestrova-agent.desktop \
    ./usr/share/icons/hicolor/scalable/apps/kestrova-agent.svg; do
    grep -qx "$path" <<<"$contents" || fail "$path is not in the package"
done
if grep -q devbackend <<<"$contents"; then
    fail "the development backend is in the package"
fi
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Depends: $depends"
echo "Recommends: $recommends"
# Found by dpkg-shlibdeps, and the outside programs the agent runs.
for needed in libqt6widgets6 libcurl4 openssh-client "docker.io | docker-ce-cli"; do
    grep -qF "$needed" <<<"$depends" || fail "Depends lacks $needed"
done
grep -qF "docker.io" <<<"$recommends" || fail "Recommends lacks docker.io"

docker image inspect "$image" >/dev/null 2>&1 ||
    fail "base image $image is missing: run scripts/prepare_test_env.sh"

# Downloaded packages are kept between runs, beside the build, so that later runs are quicker.
apt_cache=$build_dir/package-test-apt-cache
mkdir -p "$apt_cache/partial"
container=kestrova-package-test-$$
cleanup() { docker rm -f "$container" >/dev/null 2>&1 || true; }
trap cleanup EXIT

phase "installing it in a clean $image container"
docker run --rm --name "$container" \
    -v "$(dirname "$deb"):/package:ro" -v "$apt_cache:/var/cache/apt/archives" \
    -v "$top/tests/package:/test:ro" \
    -e DEBIAN_FRONTEND=noninteractive -e TITLE="$title" \
    "$image" /test/in_container.sh install "/package/$(basename "$deb")" ||
    fail "the package did not install or run in the container"

phase "passed"
