#!/usr/bin/env bash
# Fails when a folder of the repository (a top-level one, or one under server/) is missing from the
# layout list of docs/ARCHITECTURE.md, so that the map a newcomer reads first keeps up with the
# tree, and when the list names a folder that is not there. A folder is listed when a line of the
# list starts with its name and a slash. Build folders, .git and whatever git ignores are no part of
# the tree.
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
doc="$root/docs/ARCHITECTURE.md"
if [[ ! -f "$doc" ]]; then
    echo "docs/ARCHITECTURE.md is missing"
    exit 1
fi
# The layout list: the lines indented by exactly four spaces between "## Layout" and the next
# heading; the first word of each is a folder.
listed="$(awk '/^## /{inside = ($0 == "## Layout")} inside && /^    [^ ]/{print $1}' "$doc")"

folders=()
for path in "$root"/* "$root"/.[!.]* "$root"/server/*; do
    [[ -d "$path" ]] || continue
    folder="${path#"$root"/}"
    case "$folder" in
    build* | .git) continue ;;
    esac
    folders+=("$folder")
done
# Outside a git checkout (a source archive) nothing is ignored.
ignored=""
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    ignored="$(printf '%s/\n' "${folders[@]}" | git -C "$root" check-ignore --stdin || true)"
fi

status=0
for folder in "${folders[@]}"; do
    grep -qxF "$folder/" <<<"$ignored" && continue
    if ! grep -qxF "$folder/" <<<"$listed"; then
        echo "$folder/ is not in the layout list of docs/ARCHITECTURE.md"
        status=1
    fi
done
# A folder renamed or removed leaves a line behind that would mislead.
while IFS= read -r entry; do
    if [[ ! -d "$root/$entry" ]]; then
        echo "$entry is in the layout list of docs/ARCHITECTURE.md, but there is no such folder"
        status=1
    fi
done <<<"$listed"
[[ $status -eq 0 ]] && echo "every folder is in the layout list of docs/ARCHITECTURE.md"
exit $status
