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

# korvi-llm-translate with a real local model when one is named.
if [ -n "${KORVI_LLM_MODEL:-}" ]; then
  echo
  echo "korvi-llm-translate --source fr --target en   (model: $KORVI_LLM_MODEL)"
  echo "in : $request"
  echo "$request" | build/release/native/llm-translate/service/korvi-llm-translate --source fr --target en | sed 's/^/out: /'
else
  echo
  echo "(set KORVI_LLM_MODEL to a GGUF model file to run korvi-llm-translate on it as well)"
fi
