#!/usr/bin/env bash
# Runs every benchmark (tools/bench/*.bench.ts); each prints its own figures.
# The board file benchmark runs in the host's test build too.
set -euo pipefail
cd "$(dirname "$0")/.."
npx vitest run --config vitest.bench.config.ts --reporter=verbose
# In Chromium: the open of 10,000 tiny pictures and of 64 photos, and an Add
# Images of 12 photos, each with its longest stall (openFill.bench.ts, above).
# In the host's WebKitGTK: the open of a board of 10,000 tiny pictures, and
# the frame steps of a 514 KB GIF whose frames declare 20000 x 20000 pixels.
/usr/bin/python3 tools/bench/host_hostile_files.py "${HOST_TEST_BUILD:-build/host-test}/kolvex"
# In the host's WebKitGTK: Add Images of 12 photos of 6000 x 4500, first and
# all placed, with the page's longest stall (the same as openFill's in Chromium).
/usr/bin/python3 tools/bench/host_add_images.py "${HOST_TEST_BUILD:-build/host-test}/kolvex" 2
# The release program's start: launch to its lit window, read from the
# screen's pixels under a private X display.
/usr/bin/python3 tools/bench/host_quick_start.py "${HOST_BUILD:-build/host}/kolvex" "${KOLVEX_BENCH_STARTS:-5}"
# Wheel zoom through three zoom levels on the stress board of 2,000
# pictures in the host, with X wheel buttons (Chromium's is
# wheelZoom.bench.ts, above): frames per second and the longest frame.
/usr/bin/python3 tools/bench/host_wheel_zoom.py "${HOST_TEST_BUILD:-build/host-test}/kolvex"
# The web process's memory while the host opens boards of 64 and 1,000 photos.
/usr/bin/python3 tools/bench/host_photo_board.py "${HOST_TEST_BUILD:-build/host-test}/kolvex"
# The host's open of 64 photos of 6000 x 4500 through its open flow beside
# its floor (the same thumbnails decoded bare by as many workers), with the
# page's longest stall and the web process's peak (openFill.bench.ts, above,
# prints the same in Chromium).
/usr/bin/python3 tools/bench/host_open_floor.py "${HOST_TEST_BUILD:-build/host-test}/kolvex"
# The host's read of a board of 64 photos of 6000 x 4500 (275 MiB) through
# its open flow, opened and closed three times: the page's longest stall
# while the file is read, the web process's peak beside the file and after
# each close (openRead.bench.ts, above, prints the same in Chromium).
KOLVEX_E2E_OPEN_PHOTOS=64 KOLVEX_E2E_OPEN_SIZE=6000x4500 /usr/bin/python3 host/tests/e2e/open_cycles_e2e.py "${HOST_TEST_BUILD:-build/host-test}/kolvex"
# The board file benchmark again with a gigabyte of pictures, in both
# engines (many minutes; KOLVEX_BENCH_SKIP_GIGABYTE=1 leaves it out).
if [ "${KOLVEX_BENCH_SKIP_GIGABYTE:-0}" != 1 ]; then
  KOLVEX_BENCH_BOARD_MB=1024 npx vitest run --config vitest.bench.config.ts --reporter=verbose tools/bench/boardFileBytes.bench.ts
fi
# The host end-to-end file checks at full size: a 1 GB file written and
# read back through the page, and 10 writes killed halfway.
KOLVEX_E2E_FILE_MB=1024 KOLVEX_E2E_KILLS=10 /usr/bin/python3 host/tests/e2e/board_file_e2e.py "${HOST_TEST_BUILD:-build/host-test}/kolvex"
