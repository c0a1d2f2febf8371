// The caret and focus exports of libKorviAX from Node.js, the host's own
// runtime: each called through the binding's koffi declarations as the host
// calls it, with real buffers, too-small capacities and nulls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { load as loadLibrary } from '../../../bindings/node/index.js';

const path = process.env.KORVI_AX_LIBRARY;
assert.ok(path, 'KORVI_AX_LIBRARY names the built library');
// The binding's declarations, called as declared.
const raw = loadLibrary(path).raw;

const kr = {
  caretBounds: raw.kr_copy_caret_bounds_json,
  focusedField: raw.kr_copy_focused_field_json,
  textBeforeCaret: raw.kr_copy_text_before_caret,
  focusContext: raw.kr_copy_focus_context_json,
  caretPreview: raw.kr_copy_caret_preview_json,
  caretPreviewForPid: raw.kr_copy_caret_preview_for_pid_json,
  load: raw.krsim_load,
  setTrusted: raw.krsim_set_trusted,
};

const SENTINEL = 0x23;
const buffer = (size) => Buffer.alloc(size, SENTINEL);
const untouched = (buf) => buf.every((b) => b === SENTINEL);
function cString(buf) {
  const end = buf.indexOf(0);
  assert.ok(end >= 0, 'the output is NUL-terminated');
  return buf.subarray(0, end).toString('utf8');
}
function load(fixture) {
  assert.equal(kr.load(JSON.stringify(fixture)), true, JSON.stringify(fixture));
}

// A browser (pid 300) in front: a text area at (20, 40) in its window, with
// 8-point characters on 16-point lines.
function desktop(field, { bundleId = 'com.example.editor' } = {}) {
  return {
    trusted: true,
    frontmost: 300,
    applications: [{ pid: 300, name: 'Éditeur', bundleId, focused: 'field', focusedWindow: 'window' }],
    elements: [
      { id: 'window', pid: 300, role: 'AXWindow', title: 'Brouillon', frame: [0, 0, 800, 600] },
      { id: 'field', pid: 300, parent: 'window', role: 'AXTextArea', frame: [20, 40, 400, 200], ...field },
    ],
  };
}

test('caret bounds', () => {
  load(desktop({ text: 'Bonjour 😀', selection: [10, 0] }));
  const out = buffer(512);
  assert.equal(kr.caretBounds(out, out.length), true);
  assert.deepEqual(JSON.parse(cString(out)), {
    trusted: true, appName: 'Éditeur', bundleId: 'com.example.editor', pid: 300, hasSelection: false,
    source: 'caret', role: 'AXTextArea', x: 100, y: 40, width: 0, height: 16,
  });
  assert.equal(kr.caretBounds(null, 512), false);
  const tiny = buffer(8);
  assert.equal(kr.caretBounds(tiny, tiny.length), false);
  assert.ok(untouched(tiny));

  kr.setTrusted(false);
  const untrusted = buffer(512);
  assert.equal(kr.caretBounds(untrusted, untrusted.length), false);
  const document = JSON.parse(cString(untrusted));
  assert.equal(document.trusted, false);
  assert.equal(document.source, 'none');
});

test('focused field and text before the caret', () => {
  load(desktop({ text: 'Salut 😀 toi', selection: [8, 0] }));
  const out = buffer(256);
  assert.equal(kr.focusedField(out, out.length, 100), 1);
  assert.deepEqual(JSON.parse(cString(out)), { pid: 300, value: 'Salut 😀 toi' });
  assert.equal(kr.focusedField(out, out.length, 11), -3);  // 12 code units
  assert.equal(kr.focusedField(null, 256, 100), 0);

  const before = buffer(64);
  assert.equal(kr.textBeforeCaret(before, before.length, 3), 1);
  assert.equal(cString(before), ' 😀');
  assert.equal(kr.textBeforeCaret(before, before.length, 1), 1);  // half a pair: dropped
  assert.equal(cString(before), '');
  const small = buffer(8);
  assert.equal(kr.textBeforeCaret(small, 3, 8), 0);  // never shortened
  assert.ok(untouched(small));

  load(desktop({ text: 'Salut', selection: [0, 2] }));
  assert.equal(kr.textBeforeCaret(before, before.length, 8), -1);

  // Password fields give nothing through either export.
  load(desktop({ subrole: 'AXSecureTextField', text: 'hunter2', selection: [7, 0] }));
  const secret = buffer(64);
  assert.equal(kr.focusedField(secret, secret.length, 100), -2);
  assert.equal(kr.textBeforeCaret(secret, secret.length, 100), 0);
  assert.ok(untouched(secret));
});

test('focus context', () => {
  load(desktop({ text: 'un deux trois', selection: [3, 4] }));
  const out = buffer(512);
  assert.equal(kr.focusContext(out, out.length, 3, 3), true);
  assert.deepEqual(JSON.parse(cString(out)), {
    role: 'AXTextArea', subrole: '', secure: false, before: 'un ', after: ' tr', title: 'Brouillon', pid: 300,
  });
  const small = buffer(32);
  assert.equal(kr.focusContext(small, 16, 3, 3), false);
  assert.ok(untouched(small));
  assert.equal(kr.focusContext(small, 17, 3, 3), false);
  assert.equal(small[0], 0);
});

test('caret preview, frontmost and per process', () => {
  load(desktop({ text: 'Bonjour', selection: [7, 0] }, { bundleId: 'com.brave.Browser' }));
  const out = buffer(4096);
  assert.equal(kr.caretPreview(out, out.length), true);
  const first = JSON.parse(cString(out));
  assert.equal(first.ok, true);
  assert.equal(first.enabled, 'enhanced');
  assert.equal(first.front, 'com.brave.Browser');
  assert.deepEqual(first.caret, { x: 76, y: 40, width: 0, height: 16 });
  assert.equal(first.caretSource, 'before');
  assert.equal(first.charBefore, 'r');
  assert.equal(first.textAfter, false);
  assert.deepEqual(first.window, { x: 0, y: 0, width: 800, height: 600 });

  const again = buffer(4096);
  assert.equal(kr.caretPreviewForPid(300, again, again.length), true);
  const second = JSON.parse(cString(again));
  assert.equal('enabled' in second, false);
  assert.equal('front' in second, false);

  // Too small for the document: an empty string, the probe's result kept.
  const small = buffer(16);
  assert.equal(kr.caretPreview(small, small.length), true);
  assert.equal(small[0], 0);
  assert.equal(kr.caretPreview(null, 100), false);
  const one = buffer(2);
  assert.equal(kr.caretPreviewForPid(300, one, 1), false);
  assert.ok(untouched(one));

  kr.setTrusted(false);
  const untrusted = buffer(64);
  assert.equal(kr.caretPreview(untrusted, untrusted.length), false);
  assert.deepEqual(JSON.parse(cString(untrusted)), { ok: false, reason: 'untrusted' });
});
