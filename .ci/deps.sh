#!/usr/bin/env bash
# Installs the Debian packages a make target needs, when any is missing.
#   deps.sh demo   what building the module and the runner and rendering the demo need
#   deps.sh test   that, plus the test, benchmark, cross-build and emulation tools
#   deps.sh bench  that, plus the peers the bench compares with, where they install
set -euo pipefail
cd "$(dirname "$0")"

kind=${1:-test}
mapfile -t packages < <(grep -v '^#' packages-demo.txt | grep .)
if [ "$kind" = test ] || [ "$kind" = bench ]; then
    mapfile -t -O ${#packages[@]} packages < <(grep -v '^#' packages-test.txt | grep .)
fi

peers=()
[ "$kind" = bench ] && mapfile -t peers < <(grep -v '^#' packages-bench.txt | grep .)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${packages[@]}"; do
    if ! installed "$p"; then
        missing+=("$p")
    fi
done
missing_peers=()
for p in "${peers[@]}"; do installed "$p" || missing_peers+=("$p"); done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_peers[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
# A peer that does not install leaves the bench without that comparison.
for p in "${missing_peers[@]}"; do
    echo "installing the bench's peer $p"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "$p" ||
        echo "deps.sh: $p did not install; the bench compares without it"
done
