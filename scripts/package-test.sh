#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, unpacks it into
# an empty folder and uses what it installed, and nothing else: a translation
# through each service, libKorviAX from Python's ctypes, and a C program
# compiled against the unpacked prefix through pkg-config and through
# find_package(KorviAX). Usage: scripts/package-test.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"

fail() { echo "package-test: $*" >&2; exit 1; }
step() { echo "--- $*"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

step "cpack -G DEB"
rm -rf "$build/package"
(cd "$build" && cpack -G DEB -B "$build/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$build"/package/korvi_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one korvi_*.deb in $build/package"
deb=${debs[0]}
echo "$deb"

step "control"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Computed by dpkg-shlibdeps from the binaries, besides the two hand-listed pairs.
for needed in 'libicu[0-9]+ \(>= ' 'libc6 \(>= ' 'libstdc\+\+6 \(>= ' 'apertium-fra-cat' 'apertium-eng-cat'; do
  grep -Eq "(^|, )$needed" <<<"$depends" || fail "Depends lacks $needed"
done
[ "$(dpkg-deb -f "$deb" Package)" = korvi ] || fail "package name"
# Every dependency is satisfied on this machine: installing would add korvi alone.
apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1 \
  || { cat "$work/apt.log"; fail "the dependencies cannot be installed"; }
inst=$(grep '^Inst ' "$work/apt.log" || true)
[ "$(wc -l <<<"$inst")" -eq 1 ] && grep -q '^Inst korvi ' <<<"$inst" \
  || { cat "$work/apt.log"; fail "installing the package would need more than the package"; }

step "contents"
dpkg-deb -c "$deb" | awk '{ if ($7 == "->") print $6 " -> " $8; else print $6 }' | grep -v '/$' | sed 's|^\./||' | tee "$work/files"
for f in usr/libexec/korvi/korvi-translate usr/libexec/korvi/korvi-llm-translate \
         usr/libexec/korvi/translation-rules.json usr/lib/libKorviAX.so.1.0.0 \
         usr/include/korvi_ax.h usr/lib/pkgconfig/korvi-ax.pc usr/lib/cmake/KorviAX/KorviAXConfig.cmake \
         usr/share/doc/korvi/README.md; do
  grep -qx "$f" "$work/files" || fail "$f is not in the package"
done
grep -qx 'usr/lib/libKorviAX.so.1 -> libKorviAX.so.1.0.0' "$work/files" || fail "no libKorviAX.so.1 link"
grep -qx 'usr/lib/libKorviAX.so -> libKorviAX.so.1' "$work/files" || fail "no libKorviAX.so link"

step "unpack into an empty prefix"
dest="$work/root"
dpkg -x "$deb" "$dest"
prefix="$dest/usr"
helpers="$prefix/libexec/korvi"
soname=$(readelf -d "$prefix/lib/libKorviAX.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libKorviAX.so.1 ] || fail "SONAME is '$soname'"

# Paths of the source and build trees (third_party/llama may be a link).
tree_paths=("$root" "$build")
if [ -e "$root/third_party" ]; then tree_paths+=("$(readlink -f "$root/third_party")"); fi

# Run paths are relative to the files; text files name no tree.
while IFS= read -r -d '' file; do
  if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    runpath=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
    IFS=: read -ra entries <<<"$runpath"
    for entry in "${entries[@]}"; do
      [ -z "$entry" ] || [[ "$entry" == '$ORIGIN'* ]] || fail "$file has the run path $entry"
    done
  else
    for tree in "${tree_paths[@]}"; do
      ! grep -qF "$tree" "$file" || fail "$file names $tree"
    done
  fi
done < <(find "$dest" -type f -print0)
llm_runpath=$(readelf -d "$helpers/korvi-llm-translate" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
if compgen -G "$prefix/lib/korvi/libllama*.so" >/dev/null; then
  [ "$llm_runpath" = '$ORIGIN/../../lib/korvi' ] || fail "korvi-llm-translate run path: '$llm_runpath'"
fi

# A clean environment: no library path, no tree on PATH, a working folder of
# its own; the loader records every file it opens.
mkdir -p "$work/run" "$work/ld"
clean_env=(env -i PATH=/usr/bin:/bin HOME="$work/run" LANG=C.UTF-8 LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld/trace")
cd "$work/run"

python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3)
# Each line of standard input is a JSON object holding the keys and values of
# the argument at the same position (other keys, such as latencyMs, vary).
expect_lines() {
  "$python" -c '
import json, sys
lines = sys.stdin.read().splitlines()
expected = [json.loads(a) for a in sys.argv[1:]]
assert len(lines) == len(expected), f"{len(lines)} lines, expected {len(expected)}"
for line, want in zip(lines, expected):
    got = json.loads(line)
    assert all(got.get(k, object()) == v for k, v in want.items()), f"{got} lacks {want}"
' "$@"
}

step "korvi-translate (Apertium)"
out=$(printf '%s\n' '{"id":1,"text":"Le chat est noir."}' \
  | "${clean_env[@]}" "$helpers/korvi-translate" --source fr --target en)
echo "$out"
expect_lines '{"type":"ready","engine":"apple","source":"fr","target":"en","ready":true}' \
  '{"id":1,"text":"The cat is black."}' <<<"$out" || fail "korvi-translate did not translate"

step "korvi-llm-translate (scripted model, rules file beside the executable)"
printf '%s\n' '{"replies":[{"match":"Bonjour tout le monde","reply":"Hello everyone"}]}' >"$work/script.json"
out=$(printf '%s\n' '{"id":7,"text":"Bonjour tout le monde"}' \
  | "${clean_env[@]}" KORVI_LLM_BACKEND=script KORVI_LLM_SCRIPT="$work/script.json" \
      "$helpers/korvi-llm-translate" --source fr --target en)
echo "$out"
expect_lines '{"type":"ready","engine":"apple-llm"}' \
  '{"id":7,"text":"Hello everyone","engine":"apple-llm","style":"x"}' <<<"$out" \
  || fail "korvi-llm-translate did not translate"

# The llama backend from the private libraries, with a tiny model generated
# by the build (data only): the ready line needs a token evaluated, so the CPU
# backend was loaded from the package.
tiny_tool="$build/native/llm-translate/model/llama/korvi-llm-tiny-model"
if [ -x "$tiny_tool" ]; then
  step "korvi-llm-translate (llama backend, tiny model)"
  "$tiny_tool" "$work/tiny.gguf" >/dev/null
  out=$(printf '' | "${clean_env[@]}" KORVI_LLM_MODEL="$work/tiny.gguf" KORVI_LLM_THREADS=1 \
    "$helpers/korvi-llm-translate" --source fr --target en)
  echo "$out"
  expect_lines '{"type":"ready","engine":"apple-llm"}' <<<"$out" \
    || fail "the llama backend is not available from the package"
  backends=$(grep -ho 'opening file=[^ ]*libggml-cpu-[^ ]*\.so' "$work"/ld/trace.* | sed 's/^opening file=//' | sort -u)
  [ -n "$backends" ] || fail "no CPU backend was loaded"
  while IFS= read -r backend; do
    [ "$(dirname "$(readlink -f "$backend")")" = "$(readlink -f "$prefix/lib/korvi")" ] \
      || fail "CPU backend $backend is not the package's"
  done <<<"$backends"
fi

step "libKorviAX from Python ctypes"
cat >"$work/desktop.json" <<'JSON'
{"trusted": true, "frontmost": 100,
 "applications": [{"pid": 100, "name": "Notes", "bundleId": "com.example.notes", "focused": "field"}],
 "elements": [{"id": "field", "pid": 100, "role": "AXTextArea", "text": "Bonjour tout le monde", "selection": [8, 4]}]}
JSON
cat >"$work/ax.py" <<'PY'
import ctypes, json, sys
library = sys.argv[1]
ax = ctypes.CDLL(library)
ax.kr_keymon_keycode.argtypes = [ctypes.c_char_p]
ax.kr_keymon_keycode.restype = ctypes.c_int32
ax.kr_copy_selection_json.argtypes = [ctypes.c_char_p, ctypes.c_int32]
ax.kr_copy_selection_json.restype = ctypes.c_bool
ax.kr_selection_length.restype = ctypes.c_int32
ax.kr_frontmost_bundle_id.argtypes = [ctypes.c_char_p, ctypes.c_int32]
ax.kr_frontmost_bundle_id.restype = ctypes.c_bool

loaded = [line.split()[-1] for line in open('/proc/self/maps') if 'libKorviAX' in line]
assert loaded and all(path == loaded[0] for path in loaded), loaded
print('loaded', loaded[0])

codes = {key: ax.kr_keymon_keycode(key.encode()) for key in ('a', 'Space', 'f21')}
print('key codes', codes)
assert codes == {'a': 0, 'Space': 49, 'f21': -1}, codes
assert ax.kr_keymon_keycode(None) == -1

buffer = ctypes.create_string_buffer(256)
assert ax.kr_copy_selection_json(buffer, len(buffer)), buffer.value
document = json.loads(buffer.value.decode('utf-8'))
print('selection', document)
assert document == {'trusted': True, 'text': 'tout', 'appName': 'Notes',
                    'bundleId': 'com.example.notes', 'pid': 100}, document
assert ax.kr_selection_length() == 4
small = ctypes.create_string_buffer(b'#' * 8)
assert not ax.kr_copy_selection_json(small, len(small))
assert small.raw == b'#' * 8 + b'\0', small.raw
bundle = ctypes.create_string_buffer(64)
assert ax.kr_frontmost_bundle_id(bundle, len(bundle)) and bundle.value == b'com.example.notes'
PY
out=$("${clean_env[@]}" KORVI_AX_SIM="$work/desktop.json" "$python" "$work/ax.py" "$prefix/lib/libKorviAX.so.1") \
  || fail "the library did not answer from Python"
echo "$out"
grep -qx "loaded $prefix/lib/libKorviAX.so.1.0.0" <<<"$out" || fail "Python did not load the unpacked library"

# Nothing the programs above ran or loaded came from the trees.
grep -hq "file=$prefix/lib/libKorviAX.so.1 " "$work"/ld/trace.* || fail "the loader's trace is missing"
for tree in "${tree_paths[@]}"; do
  if grep -h 'file=' "$work"/ld/trace.* | grep -F "$tree" | head -3 | grep .; then
    fail "a file of $tree was loaded"
  fi
done

step "a C program against the unpacked prefix"
mkdir -p "$work/app"
cat >"$work/app/main.c" <<'C'
#include <korvi_ax.h>
#include <korvi_ax_sim.h>
#include <stdio.h>

int main(void) {
  krsim_set_trusted(true);
  printf("%d %d\n", (int)kr_keymon_keycode("space"), (int)kr_ax_trusted());
  return 0;
}
C
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --modversion korvi-ax)" = 1.0.0 ] || fail "pkg-config version"
# shellcheck disable=SC2046
cc -o "$work/app/with-pkg-config" "$work/app/main.c" $(pkg-config --cflags --libs korvi-ax)
out=$(env -i LD_LIBRARY_PATH="$(pkg-config --variable=libdir korvi-ax)" "$work/app/with-pkg-config")
[ "$out" = "49 1" ] || fail "pkg-config build printed '$out'"
echo "pkg-config: $out"
unset PKG_CONFIG_PATH

cat >"$work/app/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(korvi_ax_consumer C)
find_package(KorviAX 1.0 REQUIRED)
get_target_property(configurations KorviAX::KorviAX IMPORTED_CONFIGURATIONS)
list(GET configurations 0 configuration)
get_target_property(location KorviAX::KorviAX IMPORTED_LOCATION_${configuration})
message(STATUS "KorviAX library: ${location}")
add_executable(with-cmake main.c)
target_link_libraries(with-cmake PRIVATE KorviAX::KorviAX)
CMAKE
env -i PATH=/usr/bin:/bin cmake -S "$work/app" -B "$work/app/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/app/cmake.log" 2>&1 || { cat "$work/app/cmake.log"; fail "find_package(KorviAX) failed"; }
grep -q "KorviAX library: $prefix/lib/libKorviAX.so.1.0.0" "$work/app/cmake.log" || { cat "$work/app/cmake.log"; fail "found another KorviAX"; }
env -i PATH=/usr/bin:/bin cmake --build "$work/app/build" >/dev/null
# The build's run path points into the prefix.
out=$(env -i "$work/app/build/with-cmake")
[ "$out" = "49 1" ] || fail "CMake build printed '$out'"
echo "find_package: $out"

echo "package-test: $(basename "$deb") installs and runs"
