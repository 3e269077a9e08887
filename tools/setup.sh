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
  libayatana-appindicator3-dev libkeybinder-3.0-dev libpng-dev
  chromium xvfb xauth dbus dbus-x11 openbox xdotool x11-utils xclip
  fonts-dejavu-core python3 python3-pil python3-gi gir1.2-webkit2-4.1 webp openssl libjpeg-turbo-progs strace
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
  # Another setup (a second clone's, or an unattended upgrade) may hold the
  # package locks: wait for them instead of failing at once.
  apt_wait=(-o DPkg::Lock::Timeout=600)
  apt_get() {
    local attempt
    for attempt in 1 2 3 4 5 6; do
      DEBIAN_FRONTEND=noninteractive $SUDO apt-get "${apt_wait[@]}" "$@" && return 0
      echo "setup: apt-get $1 failed (attempt $attempt), waiting for the package locks" >&2
      sleep 20
    done
    return 1
  }
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Vite and Vitest need Node.js 20.19 or newer; with an older one (Debian 12's
# own nodejs is 18) the build fails later with an obscure error.
NODE_MIN_MAJOR=20
NODE_MIN_MINOR=19
node_version="$(node --version 2>/dev/null || true)"
if [[ "$node_version" =~ ^v([0-9]+)\.([0-9]+)\. ]]; then
  major=${BASH_REMATCH[1]}
  minor=${BASH_REMATCH[2]}
else
  major=0
  minor=0
fi
if (( major < NODE_MIN_MAJOR || (major == NODE_MIN_MAJOR && minor < NODE_MIN_MINOR) )); then
  echo "setup: Kolvex needs Node.js ${NODE_MIN_MAJOR}.${NODE_MIN_MINOR} or newer, but 'node' on the PATH is ${node_version:-missing} ($(command -v node || echo 'not found'))." >&2
  echo "setup: Debian 12's own nodejs package is too old. Install Node.js ${NODE_MIN_MAJOR}.${NODE_MIN_MINOR} or newer (with npm), put it first on the PATH, and run this again." >&2
  exit 1
fi

stamp=node_modules/.kolvex-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
