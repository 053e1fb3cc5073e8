#!/usr/bin/env bash
# Installs the Debian packages a make target needs, when any is missing.
#   deps.sh demo   what building the module and the runner and rendering the demo need
#   deps.sh test   that, plus the test, benchmark, cross-build and emulation tools
#   deps.sh bench  that, plus the peers make bench measures against
set -euo pipefail
cd "$(dirname "$0")"

kind=${1:-test}
mapfile -t packages < <(grep -v '^#' packages-demo.txt | grep .)
if [ "$kind" = test ] || [ "$kind" = bench ]; then
    mapfile -t -O ${#packages[@]} packages < <(grep -v '^#' packages-test.txt | grep .)
fi
if [ "$kind" = bench ]; then
    mapfile -t -O ${#packages[@]} packages < <(grep -v '^#' packages-bench.txt | grep .)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
