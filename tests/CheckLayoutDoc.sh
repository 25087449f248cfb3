#!/usr/bin/env bash
# Fails when a folder of the repository (a top-level one, or one under server/) is missing from the
# layout list of docs/ARCHITECTURE.md, so that the map a newcomer reads first keeps up with the
# tree. A folder is listed when a line of the list starts with its name and a slash. Build folders,
# .git and whatever git ignores are no part of the tree.
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
doc="$root/docs/ARCHITECTURE.md"
if [[ ! -f "$doc" ]]; then
    echo "docs/ARCHITECTURE.md is missing"
    exit 1
fi
# The layout list: the indented lines between "## Layout" and the next heading.
listed="$(awk '/^## /{inside = ($0 == "## Layout")} inside && /^    [^ ]/{print $1}' "$doc")"

ignored() {
    git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
        git -C "$root" check-ignore -q "$1/" 2>/dev/null
}

status=0
check() {
    local folder="$1"
    if ! grep -qxF "$folder/" <<<"$listed"; then
        echo "$folder/ is not in the layout list of docs/ARCHITECTURE.md"
        status=1
    fi
}
for path in "$root"/* "$root"/.[!.]* "$root"/server/*; do
    [[ -d "$path" ]] || continue
    folder="${path#"$root"/}"
    case "$folder" in
    build* | .git) continue ;;
    esac
    ignored "$folder" && continue
    check "$folder"
done
[[ $status -eq 0 ]] && echo "every folder is in the layout list of docs/ARCHITECTURE.md"
exit $status
