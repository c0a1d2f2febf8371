#!/usr/bin/env bash
# Installs everything the build and the tests need. Idempotent: only missing
# Debian packages are installed, and the package lists are refreshed at most once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev          # libFuzzer and the sanitizer runtimes
  libicu-dev nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  apertium apertium-fra-cat apertium-eng-cat
)

missing=()
# Node.js runs the library's test from the host's own runtime; a machine may
# already have it from elsewhere than Debian's packages.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "setup: all packages present"
fi

# koffi (pinned) for that test, installed next to it.
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ ! -f "$root/tests/ax/node/node_modules/koffi/package.json" ]; then
  echo "setup: installing koffi for tests/ax/node"
  npm install --prefix "$root/tests/ax/node" --no-audit --no-fund --no-save koffi@3.3.4 >/dev/null
fi
