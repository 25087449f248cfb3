#!/usr/bin/env bash
# Installs the build into a scratch root and checks that the installed unit finds what it runs:
# the program its ExecStart names, and the program directory it passes with --dir, holding the
# language files, Rank.cfg and MOTD.txt; and that the statistics page's units come along.
set -euo pipefail
build="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /opt/korvane >/dev/null
unit="$root/opt/korvane/KvIrcd.service"
[ -f "$unit" ] || { echo "no unit installed"; exit 1; }
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
program="${exec_start%% *}"
dir="$(sed -E 's/.*--dir ([^ ]+).*/\1/' <<<"$exec_start")"
[ -x "$root$program" ] || { echo "the unit runs $program, which is not installed"; exit 1; }
for file in English.lng Rank.cfg MOTD.txt; do
    [ -f "$root$dir/$file" ] || { echo "$dir/$file is missing"; exit 1; }
done
# The statistics page's unit runs chanstats on the same program directory.
stats_start="$(sed -n 's/^ExecStart=//p' "$root/opt/korvane/KvIrcd-chanstats.service")"
[ -x "$root${stats_start%% *}" ] || { echo "the statistics unit runs ${stats_start%% *}, which is not installed"; exit 1; }
[[ "$stats_start" == *"--dir $dir "* ]] || { echo "the statistics unit reads another directory: $stats_start"; exit 1; }
[ -f "$root/opt/korvane/KvIrcd-chanstats.timer" ] || { echo "no timer for the statistics unit"; exit 1; }
echo "the unit runs $program with the program directory $dir, the statistics unit ${stats_start%% *}"
