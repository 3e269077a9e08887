#!/usr/bin/env bash
# Runs every benchmark (tools/bench/*.bench.ts); each prints its own figures.
set -euo pipefail
cd "$(dirname "$0")/.."
npx vitest run --config vitest.bench.config.ts --reporter=verbose
