#!/usr/bin/env bash
# Lays out what the Windows installer ships: the program, the Qt plugins it loads, and exactly
# the DLLs that these import, found by reading their import tables (objdump -p) recursively.
# System DLLs (those not found in the toolchain folders) are Windows' own and stay out. A layer's
# licence notices (its licences/ folder) go along with its DLLs.
# It also writes the uninstaller's list of those files (NSIS commands), so that uninstalling
# removes exactly what was installed.
# Usage: stage_files.sh PROGRAM.exe STAGE_DIR UNINSTALL_LIST.nsh TOOLCHAIN_PREFIX [LAYER_PREFIX...]
# (the toolchain folder first: its Qt plugins are the ones shipped).
set -euo pipefail
program=$1
stage=$2
uninstall_list=$3
shift 3
prefix=$1
layers=("$@")

gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
search=()
for layer in "${layers[@]}"; do
    search+=("$layer/bin")
done
search+=("$gcc_dlls" /usr/x86_64-w64-mingw32/lib)

rm -rf "$stage"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$program" "$stage/"
# The windows platform is the one the program needs to show a window; the Vista style gives
# it the native look.
cp "$prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
if [ -f "$prefix/plugins/styles/qwindowsvistastyle.dll" ]; then
    cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
fi

# libcurl is loaded by name on the first request, so no import table names it.
cp "$prefix/bin/libcurl.dll" "$stage/"

imports_of() {
    x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'
}

find_dll() {
    local name=$1 directory match
    for directory in "${search[@]}"; do
        match=$(find "$directory" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null)
        if [ -n "$match" ]; then
            echo "$match"
            return 0
        fi
    done
    return 1
}

declare -A seen=()
queue=("$stage/$(basename "$program")" "$stage/libcurl.dll" "$stage"/platforms/*.dll
    "$stage"/styles/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    [ -f "$file" ] || continue
    while read -r dll; do
        key=${dll,,}
        [ -n "${seen[$key]:-}" ] && continue
        seen[$key]=1
        if found=$(find_dll "$dll"); then
            cp "$found" "$stage/"
            queue+=("$stage/$(basename "$found")")
        fi
    done < <(imports_of "$file")
done
find "$stage" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
# A layer's licence notices go along with its DLLs, when any of them is shipped.
for layer in "${layers[@]}"; do
    [ -d "$layer/licences" ] || continue
    for dll in "$layer"/bin/*.dll; do
        if [ -f "$stage/$(basename "$dll")" ]; then
            mkdir -p "$stage/licences"
            cp "$layer"/licences/* "$stage/licences/"
            break
        fi
    done
done

{
    (cd "$stage" && find . -type f | sort) | while read -r file; do
        file=${file#./}
        echo "Delete \"\$INSTDIR\\${file//\//\\}\""
    done
    (cd "$stage" && find . -mindepth 1 -type d | sort -r) | while read -r directory; do
        directory=${directory#./}
        echo "RMDir \"\$INSTDIR\\${directory//\//\\}\""
    done
} >"$uninstall_list"
