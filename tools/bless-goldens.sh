#!/usr/bin/env bash
# The one writer of the board window's reference pictures. It rewrites
#  - the golden screenshots and their element boxes (tools/goldens/*.png and
#    boxes.json), in Chromium at scale 1;
#  - the page's expected renderings and note-metrics.csv
#    (frontend/selftest/samples/expected/, Chromium) and the WebKitGTK
#    references beside the self-test harness (tools/selftest/references/),
#    refusing to write when the two engines disagree beyond the guard.
# No test runs it: run it after a deliberate change of the look or of note
# layout, with both the page and the host test build up to date, then look
# at the pictures before committing them.
#   tools/bless-goldens.sh [host test build, default build/host-test/kolvex]
set -euo pipefail
cd "$(dirname "$0")/.."
host="${1:-build/host-test/kolvex}"
npm run build
node tools/selftest/blessExpected.mjs frontend/dist "$host"
node tools/goldens/bless.mjs
