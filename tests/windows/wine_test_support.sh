# Shared by the Windows tests that drive whole programs under Wine on a virtual X screen.
# Expects: KESTROVA_WINDOWS_PREFIX set; sourced from bash with set -euo pipefail.
support_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
wine_run=$support_top/scripts/windows/wine_run.sh

# Starts Xvfb on a free display number and exports DISPLAY; stopped by stop_virtual_screen.
start_virtual_screen() {
    local number
    for number in $(seq 90 140); do
        [ -e "/tmp/.X$number-lock" ] && continue
        Xvfb ":$number" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        export DISPLAY=":$number"
        for _ in $(seq 1 50); do
            xdpyinfo >/dev/null 2>&1 && return 0
            kill -0 "$xvfb_pid" 2>/dev/null || break
            sleep 0.1
        done
    done
    echo "no virtual screen could be started" >&2
    return 1
}

stop_virtual_screen() {
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
}

# Waits (bounded) until a window with exactly this title is mapped; prints its id.
wait_for_window() {
    local title=$1 seconds=$2 id
    for _ in $(seq 1 $((seconds * 5))); do
        id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1 || true)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.2
    done
    return 1
}

# Saves a PNG of the whole virtual screen and names it in the test log.
screenshot() {
    import -window root "$1"
    echo "screenshot: $1"
}

# The fake-program copy `name`.exe in `directory`, answering by the rules in JSON (see
# tests/support/fake_program_main.cpp). Bytes in the answers are given as hex.
add_fake() {
    local fake_program=$1 directory=$2 name=$3 rules=$4
    cp "$fake_program" "$directory/$name.exe"
    printf '{"rules":%s}' "$rules" >"$directory/$name.exe.fake"
}

# Fake wsl.exe and docker.exe in `directory` of a machine where WSL 2, Ubuntu and Docker Desktop
# are in place and running.
add_ready_machine_fakes() { # FAKE_PROGRAM DIRECTORY
    add_fake "$1" "$2" wsl "[
      {\"arguments\":\"-l -q\",\"standard_output_hex\":\"$(hex 'Ubuntu-22.04\r\n')\"},
      {\"arguments\":\"--list --verbose\",\"standard_output_hex\":\"$(hex '  NAME            STATE           VERSION\r\n* Ubuntu-22.04    Running         2\r\n')\"},
      {\"exit_code\":1}]"
    add_fake "$1" "$2" docker "[
      {\"arguments\":\"--version\",\"standard_output_hex\":\"$(hex 'Docker version 27.3.1, build ce12230\n')\"},
      {\"arguments\":\"version\",\"standard_output_hex\":\"$(hex 'Client:\n Version: 27.3.1\n\nServer: Docker Desktop\n')\"},
      {\"exit_code\":1}]"
}

hex() {
    printf '%b' "$1" | od -An -v -tx1 | tr -d ' \n'
}

windows_path() { # a Linux path as Wine's drive Z: shows it
    local path=$1
    echo "Z:${path//\//\\}"
}
