#!/usr/bin/env bash
# Starts Kolvex. Until the desktop host is built, serves the built page.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="$1"
if [ -x "$build_dir/kolvex" ]; then
  exec "$build_dir/kolvex"
fi
echo "run: serving the built page at http://127.0.0.1:4173/"
exec npx vite preview --host 127.0.0.1 --port 4173 --strictPort
