#!/usr/bin/env bash
# Installs the web tests' node modules (puppeteer-core, pngjs) from their lockfile into FOLDER/node_modules.
# puppeteer-core downloads no browser: the tests drive Debian's chromium.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
folder=${1:?usage: install_modules.sh FOLDER}
source "$here/../../scripts/packages.sh"
# The machine's own npm where it has one (a node from elsewhere may bring it,
# and Debian's npm would not install beside that node), else Debian's.
command -v npm >/dev/null || ensure_packages npm
mkdir -p "$folder"
cp "$here/package.json" "$here/package-lock.json" "$folder/"
cd "$folder"
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
