#!/usr/bin/env bash
# layers.sh [SRC]: prints how often each of the module's folders includes a
# header of another ("dsp -> records 10"), and fails when a folder includes
# one of a layer above it. The layers, from the bottom: records, dsp, tables,
# object.
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"
rank() {
    case $1 in
        records) echo 0 ;;
        dsp) echo 1 ;;
        tables) echo 2 ;;
        object) echo 3 ;;
        *) echo -1 ;;
    esac
}
status=0
while read -r count from to; do
    echo "$from -> $to $count"
    if [ "$(rank "$to")" -gt "$(rank "$from")" ]; then
        echo "  $from/ is below $to/ and may not include it" >&2
        status=1
    fi
done < <(shopt -s nullglob
    grep -Ho '^#include "[a-z_]*/' records/* dsp/* tables/* object/*.cpp object/*.h |
    sed 's|^\([a-z_]*\)/[^:]*:#include "\([a-z_]*\)/|\1 \2|' |
    awk '$1 != $2 && ($2 == "records" || $2 == "dsp" || $2 == "tables" || $2 == "object")' |
    sort | uniq -c)
exit $status
