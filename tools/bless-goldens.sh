#!/usr/bin/env bash
# Rewrites the board window's golden screenshots and their element boxes
# (tools/goldens/*.png and boxes.json) from the page as it is now, in
# Chromium at scale 1. The golden test only reads them: run this after a
# deliberate change of the look, then review the pictures before committing.
set -euo pipefail
cd "$(dirname "$0")/.."
node tools/goldens/bless.mjs
