#!/usr/bin/env bash
# Runs every test layer, goes on past a failing one, and fails if any did.
set -uo pipefail
cd "$(dirname "$0")/.."
HOST_TEST_BUILD="${HOST_TEST_BUILD:-build/host-test}"
HOST_BUILD="${HOST_BUILD:-build/host}"

failed=()
ran=0
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
layer() {
  local name="$1"; shift
  echo "=== $name"
  ran=$((ran + 1))
  local started=$SECONDS
  "$@" 2>&1 | tee "$logs/$ran.log"
  if [ "${PIPESTATUS[0]}" -ne 0 ]; then failed+=("$ran:$name"); fi
  # Each layer's time, to keep the whole run within CI's budget.
  echo "=== $name: $((SECONDS - started)) s"
}

# A failed layer's failing lines again at the very end, where a run's
# last lines (all some CI pages keep) name what failed.
summarise() {
  local entry log
  for entry in "${failed[@]}"; do
    log="$logs/${entry%%:*}.log"
    echo "--- failed: ${entry#*:}"
    sed 's/\x1b\[[0-9;]*m//g' "$log" \
      | grep -E '(FAIL|✗|×|not ok|Error|error:|Assertion|expected|Timed out|Failed|failed)' \
      | grep -v -E '^\s*(ok|✓)' | head -n 30
  done
}

layer "typecheck" npm run --silent typecheck
layer "unit (Vitest, Node)" npx vitest run --project unit
layer "browser (Vitest + Playwright, Chromium)" npx vitest run --project browser
layer "self-test (built page, Chromium)" node tools/selftest/run.mjs chromium frontend/dist
layer "self-test (host test build, WebKitGTK under Xvfb)" node tools/selftest/run.mjs webkitgtk "$HOST_TEST_BUILD/kolvex"
layer "rendering comparison catches faulty boards (built page, Chromium)" node tools/selftest/faults.mjs chromium frontend/dist
layer "rendering comparison catches faulty boards (host test build, WebKitGTK under Xvfb)" node tools/selftest/faults.mjs webkitgtk "$HOST_TEST_BUILD/kolvex"
layer "host (CTest)" ctest --test-dir "$HOST_TEST_BUILD" --output-on-failure -j "$(nproc)"
layer "host end-to-end: window styles, sizes and files (Xvfb)" /usr/bin/python3 host/tests/e2e/window_files_e2e.py "$HOST_TEST_BUILD/kolvex"
layer "host end-to-end: the board with real keys, mouse and clipboard (Xvfb)" /usr/bin/python3 host/tests/e2e/board_e2e.py "$HOST_TEST_BUILD/kolvex"
layer "host end-to-end: the window's chrome and menus with real input (Xvfb)" /usr/bin/python3 host/tests/e2e/chrome_e2e.py "$HOST_TEST_BUILD/kolvex"
layer "host end-to-end: board files written in pieces (Xvfb)" /usr/bin/python3 host/tests/e2e/board_file_e2e.py "$HOST_TEST_BUILD/kolvex"
layer "host end-to-end: a big board opened and closed three times, its web process's memory bounded (Xvfb)" /usr/bin/python3 host/tests/e2e/open_cycles_e2e.py "$HOST_TEST_BUILD/kolvex"
layer "host end-to-end: the board window's start, keys, layouts and automation (Xvfb)" /usr/bin/python3 host/tests/e2e/app_e2e.py "$HOST_TEST_BUILD/kolvex" "$HOST_BUILD/kolvex"
layer "host end-to-end: desktop drops and panel windows (Xvfb)" /usr/bin/python3 host/tests/e2e/drops_panels_e2e.py "$HOST_TEST_BUILD/kolvex"
layer "host end-to-end: the About, Settings and Keyboard Shortcuts panels (Xvfb)" /usr/bin/python3 host/tests/e2e/dialogs_e2e.py "$HOST_TEST_BUILD/kolvex"
layer "host end-to-end: the close guard and the file flows (Xvfb)" /usr/bin/python3 host/tests/e2e/flows_e2e.py "$HOST_TEST_BUILD/kolvex"
layer "host end-to-end: a board of 64 photos opens empty first, its pictures as they come (Xvfb)" /usr/bin/python3 host/tests/e2e/big_board_e2e.py "$HOST_TEST_BUILD/kolvex"
layer "host end-to-end: downloads, the update check and links (Xvfb)" /usr/bin/python3 host/tests/e2e/network_e2e.py "$HOST_TEST_BUILD/kolvex"
layer "host end-to-end: click-through's tray icon, exit hotkey and clean-up (Xvfb, session bus)" dbus-run-session -- /usr/bin/python3 host/tests/e2e/shell_e2e.py "$HOST_TEST_BUILD/kolvex" "$HOST_BUILD/kolvex"
layer "host end-to-end: playback and export with real input, the X clipboard and native dialogs (Xvfb)" /usr/bin/python3 host/tests/e2e/playback_export_e2e.py "$HOST_TEST_BUILD/kolvex"
layer "host end-to-end: framework, page channel and start-up (Xvfb)" dbus-run-session -- /usr/bin/python3 host/tests/e2e/framework_e2e.py "$HOST_TEST_BUILD/kolvex"

if [ ${#failed[@]} -gt 0 ]; then
  summarise
  names=()
  for entry in "${failed[@]}"; do names+=("${entry#*:}"); done
  echo "test: failed layers: ${names[*]}"
fi
# One closing line over the layers, each of which printed its own counts.
echo "layers: $((ran - ${#failed[@]})) passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
