#!/usr/bin/env bash
# Runs the chat page's user flows in headless Chromium: run.sh SERVER_BINARY SOURCE_DIR [WEB_DIR].
# Without Chromium, Node or npm (scripts/deps installs them) the test is skipped (exit 77).
# puppeteer-core comes from npm into tests/web/node_modules (ignored by git), at the version
# package-lock.json names.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
skip() { echo "skipped: $*"; exit 77; }
command -v node >/dev/null || skip "node is not installed"
command -v npm >/dev/null || skip "npm is not installed"
[ -x "${CHROMIUM_BIN:-/usr/bin/chromium}" ] || command -v chromium >/dev/null || skip "chromium is not installed"
if [ ! -f "$here/node_modules/puppeteer-core/package.json" ] ||
    [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error) || skip "npm could not install puppeteer-core"
fi
exec node "$here/flows.mjs" "$@"
