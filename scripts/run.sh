#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main job: a French
# sentence translated to English by korvi-translate, with the JSON lines
# that go in and come out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"

request='{"id":1,"text":"Bonjour, je voudrais savoir si tu peux venir demain matin pour parler du projet."}'
echo "korvi-translate --source fr --target en"
echo "in : $request"
echo "$request" | build/release/native/translate/korvi-translate --source fr --target en | sed 's/^/out: /'
