#!/usr/bin/env bash
# Runs, two copies at once, the test pieces that use something outside the
# clone: X displays, the exit hotkey's X grab, a session bus with a tray,
# WebKitGTK runs and the host's data folder. Two clones' `make test` at once
# meet exactly there; each piece must pass in both copies.
# Usage: tools/two-runs-check.sh (after building both hosts)
set -uo pipefail
cd "$(dirname "$0")/.."
HOST_TEST_BUILD="${HOST_TEST_BUILD:-build/host-test}"
HOST_BUILD="${HOST_BUILD:-build/host}"
logs="$(mktemp -d -t kolvex-two-runs-XXXXXX)"
trap 'rm -rf "$logs"' EXIT

webkit_probe() {
  local script="$logs/probe-$BASHPID.js"
  echo 'return String(6 * 7);' > "$script"
  local answer
  answer="$(/usr/bin/python3 tools/webkit/evaluateInWebKit.py 'data:text/html,<p>probe</p>' "$script")" || return 1
  [ "$answer" = 42 ] || { echo "WebKitGTK answered '$answer'"; return 1; }
  echo "WebKitGTK answered 42"
}

three_webkit_probes() {
  local pids=() pid status=0
  for _ in 1 2 3; do webkit_probe & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  return $status
}

failed=0
twice() {
  local name="$1"; shift
  "$@" > "$logs/$name.1" 2>&1 & local first=$!
  "$@" > "$logs/$name.2" 2>&1 & local second=$!
  local copy status
  for copy in 1 2; do
    if [ "$copy" = 1 ]; then wait "$first"; else wait "$second"; fi
    status=$?
    if [ "$status" -eq 0 ]; then
      echo "ok   $name (copy $copy)"
    else
      echo "FAIL $name (copy $copy, exit $status):"
      tail -n 20 "$logs/$name.$copy"
      failed=$((failed + 1))
    fi
  done
}

twice "three WebKitGTK runs each" three_webkit_probes
twice "the exit hotkey and the tray (shell end-to-end)" dbus-run-session -- /usr/bin/python3 host/tests/e2e/shell_e2e.py \
  "$HOST_TEST_BUILD/kolvex" "$HOST_BUILD/kolvex" test_real_page_hotkey test_with_tray_host
twice "window styles and native dialogs (window end-to-end)" /usr/bin/python3 host/tests/e2e/window_files_e2e.py \
  "$HOST_TEST_BUILD/kolvex" test_window_style test_native_dialogs_leave_no_criticals
twice "the self-test in the host" node tools/selftest/run.mjs webkitgtk "$HOST_TEST_BUILD/kolvex"

echo "two runs at once: $failed failed"
[ "$failed" -eq 0 ]
