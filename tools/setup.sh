#!/usr/bin/env bash
# Installs what Kolvex needs to build, run and test on Debian 12. Safe to run
# again: apt-get only runs for packages that are missing, and npm ci only
# when the lock file changed since the last install.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev nlohmann-json3-dev libgumbo-dev
  libbrotli-dev brotli
  libayatana-appindicator3-dev libkeybinder-3.0-dev
  chromium xvfb xauth dbus dbus-x11 openbox xdotool x11-utils xclip
  fonts-dejavu-core python3 python3-pil python3-gi gir1.2-webkit2-4.1 webp
)

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

stamp=node_modules/.kolvex-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
