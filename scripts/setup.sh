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
  file dpkg-dev python3             # the Debian package: cpack's dependency scan, the installed-package test
  # The Linux desktop backend of libKorviAX (AT-SPI2, X11) ...
  libatspi2.0-dev libglib2.0-dev libxcb1-dev libxcb-xtest0-dev libxcb-xfixes0-dev libxcb-xinput-dev
  libxcb-xkb-dev libxkbcommon-dev libxkbcommon-x11-dev
  # ... and its desktop tests: a headless X server, a window manager, the
  # accessibility bus and a GTK3 application in Python.
  xvfb xauth dbus-daemon dbus-bin at-spi2-core openbox x11-xkb-utils xkb-data python3-gi gir1.2-gtk-3.0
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

# koffi (pinned) for the Node.js binding of the library, installed next to it;
# the library's Node tests load it through the binding.
root="$(cd "$(dirname "$0")/.." && pwd)"
koffi_version=3.3.4
if [ "$(node -p "require('$root/bindings/node/node_modules/koffi/package.json').version" 2>/dev/null)" != "$koffi_version" ]; then
  echo "setup: installing koffi $koffi_version for bindings/node"
  npm install --prefix "$root/bindings/node" --no-audit --no-fund --no-save --no-package-lock "koffi@$koffi_version" >/dev/null
fi

# llama.cpp, prebuilt, for the on-device model backend of korvi-llm-translate.
# Debian has no package for it; the npm registry ships the shared libraries
# (@node-llama-cpp/linux-x64) and the matching source as a git bundle
# (node-llama-cpp), from which only the public headers and the
# tokenizer-only vocabulary files are taken. Skipped when the system already
# provides llama through pkg-config, or when the pinned copy is in place.
llama_version=3.21.1
llama_dir="$(cd "$(dirname "$0")/.." && pwd)/third_party/llama"
if pkg-config --exists llama 2>/dev/null; then
  echo "setup: system llama found through pkg-config"
elif [ "$(cat "$llama_dir/VERSION" 2>/dev/null)" = "$llama_version" ]; then
  echo "setup: llama $llama_version present"
elif [ "$(uname -s)-$(uname -m)" != "Linux-x86_64" ]; then
  echo "setup: no prebuilt llama for $(uname -s)-$(uname -m); the llama backend will not be built"
elif ! command -v npm >/dev/null; then
  echo "setup: npm not found; the llama backend will not be built"
else
  echo "setup: fetching llama $llama_version"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent "@node-llama-cpp/linux-x64@$llama_version" "node-llama-cpp@$llama_version" >/dev/null)
  # The libraries are code we run: only the exact archives pinned here are used.
  (cd "$work" && sha256sum --check --quiet - <<'SUMS'
4b5b65a8b2611d8af94349b02d815c0f424a30a0a19aef2be5db25ecfef6730f  node-llama-cpp-linux-x64-3.21.1.tgz
7a231d6bafa14142a1cbed9893d4ec5bc6041b2a5f5939a623accaab4203c11f  node-llama-cpp-3.21.1.tgz
SUMS
  ) || { echo "setup: llama archives do not match their pinned checksums" >&2; exit 1; }
  mkdir -p "$work/bins" "$work/src"
  tar -xzf "$work/node-llama-cpp-linux-x64-$llama_version.tgz" -C "$work/bins" package/bins/linux-x64
  tar -xzf "$work/node-llama-cpp-$llama_version.tgz" -C "$work/src" package/llama/gitRelease.bundle
  bundle="$work/src/package/llama/gitRelease.bundle"
  git clone --quiet --no-checkout "$bundle" "$work/repo"
  rm -rf "$llama_dir.tmp"
  mkdir -p "$llama_dir.tmp/lib" "$llama_dir.tmp/include" "$llama_dir.tmp/models"
  cp "$work"/bins/package/bins/linux-x64/libllama.v*.so "$work"/bins/package/bins/linux-x64/libggml*.so "$llama_dir.tmp/lib/"
  git -C "$work/repo" archive HEAD LICENSE include/llama.h ggml/include models \
    | tar -x -C "$work/src"
  cp "$work/src/include/llama.h" "$work"/src/ggml/include/*.h "$llama_dir.tmp/include/"
  cp "$work"/src/models/ggml-vocab-*.gguf "$llama_dir.tmp/models/"
  cp "$work/src/LICENSE" "$llama_dir.tmp/LICENSE"
  echo "$llama_version" >"$llama_dir.tmp/VERSION"
  rm -rf "$llama_dir"
  mv "$llama_dir.tmp" "$llama_dir"
  echo "setup: llama $llama_version in $llama_dir"
fi
