#!/usr/bin/env bash
# The installed systemd units are valid (systemd-analyze verify) and sandboxed: the exposure that
# systemd-analyze security gives each service, read offline from the unit file, is at most 2.0
# (0 is fully sandboxed, 10 not at all). The units are checked as cmake --install writes them, with
# the program directory moved into a scratch root so that the programs they name exist.
set -euo pipefail
build="$1"
limit=2.0
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is missing (scripts/deps installs systemd)"; exit 1; }
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /opt/korvane >/dev/null
units=()
for unit in KvIrcd.service KvIrcd-chanstats.service KvIrcd-chanstats.timer; do
    sed "s#/opt/korvane#$root/opt/korvane#g" "$root/opt/korvane/$unit" >"$root/$unit"
    units+=("$root/$unit")
done
cd "$root"
if ! verdict="$(systemd-analyze verify "${units[@]}" 2>&1)" || [ -n "$verdict" ]; then
    echo "systemd-analyze verify finds fault with the units:"
    echo "$verdict"
    exit 1
fi
status=0
for unit in KvIrcd.service KvIrcd-chanstats.service; do
    report="$(systemd-analyze security --offline=true "$root/$unit" 2>&1)" || true
    score="$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$report")"
    if [ -z "$score" ]; then
        echo "$unit: systemd-analyze security gave no score:"
        echo "$report"
        status=1
    elif awk -v s="$score" -v l="$limit" 'BEGIN { exit !(s > l) }'; then
        echo "$unit: exposure $score is above $limit; what is still open:"
        grep '✗' <<<"$report" || true
        status=1
    else
        echo "$unit: exposure $score (at most $limit)"
    fi
done
exit $status
