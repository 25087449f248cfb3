#!/usr/bin/env bash
# Fails when a folder includes a header from a folder it may not use (a lower layer from one above
# it, the console from the server). Each folder lists the folders it may include from (its own
# included).
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
declare -A allowed=(
    [common]="common"
    [net]="common net"
    [server/db]="common server/db"
    [server/lists]="common server/lists"
    [server/history]="common server/history"
    [server/accounts]="common server/db server/accounts"
    [server/support]="common net server/support"
    [server/stats]="common server/stats"
    # The desktop parts: the console talks to a server only over the network, never through its code;
    # the statistics files it reads through the reader below the server.
    [desktop]="net desktop"
    [console]="common net desktop server/stats console"
    [server/tray]="net desktop server/core server/tray"
)
status=0
for folder in "${!allowed[@]}"; do
    while IFS= read -r hit; do
        file="${hit%%:*}"
        header="$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${hit#*:}")"
        ok=0
        for dir in ${allowed[$folder]}; do
            [[ "$header" == "$dir"/* && "${header#"$dir"/}" != */* ]] && ok=1
        done
        if [[ $ok -eq 0 ]]; then
            echo "$file includes $header, which $folder/ may not use"
            status=1
        fi
    done < <(grep -H '#include "' "$root/$folder"/*.h "$root/$folder"/*.cpp 2>/dev/null || true)
done
[[ $status -eq 0 ]] && echo "every folder includes only the layers it may use"
exit $status
