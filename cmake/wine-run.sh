#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in a throwaway prefix:
#   wine-run.sh --prefix DIR PROGRAM [ARGS...]
# The prefix is made on first use (once, under a lock, since CTest starts
# many programs at once). Wine writes CR LF; the CRs are dropped so
# that CTest reads the program's lines as a Linux program's. The program's
# exit status is the script's; its output and its standard error follow once
# it has ended.
set -euo pipefail

[ "${1:-}" = --prefix ] && [ $# -ge 3 ] || { echo "usage: $0 --prefix DIR PROGRAM [ARGS...]" >&2; exit 2; }
export WINEPREFIX=$2
shift 2
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
# Debian's 64-bit loader itself where it is; the `wine` front end otherwise.
if [ -x /usr/lib/wine/wine64 ]; then
    wine=/usr/lib/wine/wine64
    export WINELOADER=$wine
    wineserver=/usr/lib/wine/wineserver64
else
    wine=$(command -v wine)
    wineserver=$(command -v wineserver)
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            "$wine" wineboot --init >/dev/null 2>&1 || true
            "$wineserver" -w 2>/dev/null || true
        fi
    ) 9>"$WINEPREFIX.lock"
fi

# A program that starts just as an idle wineserver shuts down can lose its
# connection before it runs ("wine client error"), or end at once with a
# failure and not a line written; it is started again.
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
for attempt in 1 2 3; do
    status=0
    "$wine" "$@" >"$output" 2>"$errors" || status=$?
    if [ "$status" -ne 0 ] && [ "$attempt" -lt 3 ] &&
        { grep -q '^wine client error' "$errors" || { [ ! -s "$output" ] && [ ! -s "$errors" ]; }; }; then
        sleep 1
        continue
    fi
    tr -d '\r' <"$output"
    tr -d '\r' <"$errors" >&2
    exit "$status"
done
