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
