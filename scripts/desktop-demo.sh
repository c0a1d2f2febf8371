#!/usr/bin/env bash
# libKorviAX on a real (headless) Linux desktop, end to end: French text is
# selected in a GTK application, read through the library, translated by
# korvi-translate (Apertium), and written back over the selection; the field
# then holds the English text and the user's clipboard is unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target ax_desktop_translate_test
env -u KORVI_AX_SIM -u WAYLAND_DISPLAY GDK_BACKEND=x11 LC_ALL=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1280x800x24 -noreset" dbus-run-session -- \
  sh -c 'openbox >/dev/null 2>&1 & sleep 0.5; build/release/tests/ax-desktop/ax_desktop_translate_test; rc=$?; kill $! 2>/dev/null; exit $rc' \
  2>&1 | grep -v -e 'dbus-daemon\[' -e 'SpiRegistry daemon'
