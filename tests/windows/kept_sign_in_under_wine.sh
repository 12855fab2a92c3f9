#!/usr/bin/env bash
# The kept sign-in under Wine, in a Wine prefix of its own: the kept-sign-in tests run against
# Wine's Credential Manager, and leave one sign-in kept at the end. With Wine's services ended
# (so the registry is on disk), its password must be nowhere in clear: not in any file under
# drive_c/users, nor in the registry files, neither as text nor as the hex of a binary value
# (UTF-8 or UTF-16). The entry's name, which is no secret, must be in the registry: the scan looks
# where the credential is.
# Usage: kept_sign_in_under_wine.sh KEPT_SIGN_IN_TEST_EXE
set -euo pipefail
test_exe=$1
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/wine_test_support.sh"

export KESTROVA_WINEPREFIX
KESTROVA_WINEPREFIX=$(mktemp -d)/prefix
cleanup() {
    WINEPREFIX=$KESTROVA_WINEPREFIX wineserver -k 2>/dev/null || true
    rm -rf "$(dirname "$KESTROVA_WINEPREFIX")"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

probe=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
entry="sign-in at http://127.0.0.1:9/probe-$probe"
password="kestrova-probe-password-$probe"

KESTROVA_LEAVE_KEPT="$entry=$password" \
    bash "$here/run_qttest.sh" "$wine_run" "$test_exe" || fail "the kept-sign-in tests failed"
"$wine_run" --stop

# The hex of a .reg binary value: "6b,65,..." once continued lines are joined.
reg_hex() { od -An -v -tx1 | tr -s ' \n' ',' | sed 's/^,//; s/,$//'; }
utf8_hex=$(printf '%s' "$password" | reg_hex)
utf16_hex=$(printf '%s' "$password" | iconv -f UTF-8 -t UTF-16LE | reg_hex)
utf16_pattern=$(printf '%s' "$password" | sed 's/./&\\x00/g')

registry_files=("$KESTROVA_WINEPREFIX"/*.reg)
[ -f "$KESTROVA_WINEPREFIX/user.reg" ] || fail "no user.reg in $KESTROVA_WINEPREFIX"
grep -qF "probe-$probe" "$KESTROVA_WINEPREFIX/user.reg" ||
    fail "the kept entry is not in the user's registry, so the scan would prove nothing"
echo "the kept entry is in the user's registry:"
grep -F "probe-$probe" "$KESTROVA_WINEPREFIX/user.reg" | head -n 3

found=0
for file in "${registry_files[@]}"; do
    joined=$(sed -e ':a' -e '/\\$/N; s/\\\n *//; ta' "$file")
    for needle in "$password" "$utf8_hex" "$utf16_hex"; do
        if grep -qiF -- "$needle" <<<"$joined"; then
            echo "FAIL: the password is in $file ($needle)" >&2
            found=1
        fi
    done
done
while IFS= read -r hit; do
    echo "FAIL: the password is in $hit" >&2
    found=1
done < <(
    LC_ALL=C grep -rlaF -- "$password" "$KESTROVA_WINEPREFIX/drive_c/users" || true
    LC_ALL=C grep -rlaP -- "$utf16_pattern" "$KESTROVA_WINEPREFIX/drive_c/users" || true
)
[ "$found" -eq 0 ] || exit 1
echo "scanned ${#registry_files[@]} registry files and drive_c/users: the password is not in clear"
