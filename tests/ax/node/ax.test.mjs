// libKorviAX from Node.js, the host's own runtime: every export of the
// frame, selection, insertion, pasteboard, keystroke and frontmost families
// called through the binding's koffi declarations with real buffers,
// too-small capacities and nulls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { load as loadLibrary } from '../../../bindings/node/index.js';

// The binding's own declarations of the C functions, called as declared.
const path = process.env.KORVI_AX_LIBRARY;
assert.ok(path, 'KORVI_AX_LIBRARY names the built library');
const kr = loadLibrary(path).raw;

const SENTINEL = 0x23;
function buffer(size) {
  return Buffer.alloc(size, SENTINEL);
}
function cString(buf) {
  const end = buf.indexOf(0);
  assert.ok(end >= 0, 'the output is NUL-terminated');
  return buf.subarray(0, end).toString('utf8');
}
function untouched(buf) {
  return buf.every((b) => b === SENTINEL);
}
function load(fixture) {
  assert.equal(kr.krsim_load(JSON.stringify(fixture)), true, JSON.stringify(fixture));
}
function dump() {
  const length = kr.krsim_dump(null, 0);
  const out = Buffer.alloc(length + 1);
  assert.equal(kr.krsim_dump(out, out.length), length);
  return JSON.parse(cString(out));
}
const plain = (text) => [{ type: 'public.utf8-plain-text', text }];

function desktop(field, { trusted = true, pasteboard = [] } = {}) {
  return {
    trusted,
    frontmost: 100,
    applications: [
      { pid: 100, name: 'Café Notes', bundleId: 'com.example.notes', focused: 'field' },
      { pid: 200, name: 'Other', bundleId: 'com.example.other' },
    ],
    elements: [{ id: 'field', pid: 100, ...field }],
    pasteboard: { items: pasteboard },
  };
}

test('all 31 exports are there', () => {
  const exported = Object.keys(kr).filter((name) => name.startsWith('kr_'));
  assert.equal(exported.length, 31);
  for (const name of exported) assert.equal(typeof kr[name], 'function', name);
});

test('trust', () => {
  load({ trusted: false });
  assert.equal(kr.kr_ax_trusted(), false);
  assert.equal(kr.kr_ax_request(), false);
  assert.equal(dump().trustPrompts, 1);
  load({ trusted: true });
  assert.equal(kr.kr_ax_trusted(), true);
  assert.equal(kr.kr_ax_request(), true);
});

test('selection as JSON, as a length, and through a copy', () => {
  load(desktop({ text: 'x 🙂 y', selection: [2, 2] }, { pasteboard: [plain('kept')] }));
  const out = buffer(256);
  assert.equal(kr.kr_copy_selection_json(out, out.length), true);
  assert.deepEqual(JSON.parse(cString(out)), {
    trusted: true, text: '🙂', appName: 'Café Notes', bundleId: 'com.example.notes', pid: 100,
  });
  assert.equal(kr.kr_selection_length(), 2);

  // Too small for even an empty text: nothing written.
  const tiny = buffer(20);
  assert.equal(kr.kr_copy_selection_json(tiny, tiny.length), false);
  assert.ok(untouched(tiny));
  for (const capacity of [0, 1]) {
    const small = buffer(4);
    assert.equal(kr.kr_copy_selection_json(small, capacity), false);
    assert.equal(kr.kr_copy_selection_text(small, capacity), false);
    assert.ok(untouched(small));
  }
  assert.equal(kr.kr_copy_selection_json(null, 100), false);
  assert.equal(kr.kr_copy_selection_text(null, 100), false);

  const copied = buffer(64);
  assert.equal(kr.kr_copy_selection_text(copied, copied.length), true);
  assert.equal(cString(copied), '🙂');
  assert.deepEqual(dump().pasteboard.items, [plain('kept')]);
  // Four bytes of emoji do not fit in a capacity of 4: a cut that leaves
  // nothing is no answer, and the buffer is not touched.
  const cut = buffer(8);
  assert.equal(kr.kr_copy_selection_text(cut, 4), false);
  assert.ok(untouched(cut));
  assert.deepEqual(dump().pasteboard.items, [plain('kept')]);
});

test('a long selection shrinks into the buffer', () => {
  load(desktop({ text: 'é'.repeat(20000), selection: [0, 20000] }));
  const out = buffer(1000);
  assert.equal(kr.kr_copy_selection_json(out, out.length), true);
  const text = JSON.parse(cString(out)).text;
  assert.ok(text.length > 0 && text.length < 20000);
  assert.equal(text, 'é'.repeat(text.length));
});

test('password fields give nothing', () => {
  load(desktop({ subrole: 'AXSecureTextField', text: 'hunter2', selection: [0, 7] }));
  const out = buffer(256);
  assert.equal(kr.kr_copy_selection_json(out, out.length), true);
  assert.equal(JSON.parse(cString(out)).text, '');
  assert.equal(kr.kr_selection_length(), 0);
});

test('insertion, with invalid UTF-8 and null', () => {
  load(desktop({ text: 'Hello world', selection: [6, 5], settable: ['AXValue', 'AXSelectedTextRange'] }));
  assert.equal(kr.kr_insert_text('there'), true);
  assert.deepEqual(dump().elements.field, { text: 'Hello there', selection: [11, 0] });
  assert.equal(kr.kr_replace_selection('!🙂'), true);
  assert.deepEqual(dump().elements.field, { text: 'Hello there!🙂', selection: [14, 0] });
  assert.equal(kr.kr_insert_text(Buffer.from([0x61, 0xff, 0x00])), true);
  assert.equal(dump().elements.field.text, 'Hello there!🙂a\uFFFD');
  assert.equal(kr.kr_insert_text(null), false);
  assert.equal(kr.kr_replace_selection(null), false);
  krsim_untrusted();
  assert.equal(kr.kr_insert_text('x'), false);
});

function krsim_untrusted() {
  kr.krsim_set_trusted(false);
}

test('keystrokes', () => {
  load(desktop({ text: 'abc', selection: [3, 0] }, { pasteboard: [plain('V')] }));
  assert.equal(kr.kr_post_paste(), true);
  assert.equal(dump().elements.field.text, 'abcV');
  assert.equal(kr.kr_post_backspaces(0), false);
  assert.equal(kr.kr_post_backspaces(2001), false);
  assert.equal(kr.kr_post_backspaces(2), true);
  const state = dump();
  assert.equal(state.elements.field.text, 'ab');
  assert.equal(state.keystrokeCount, 2 + 4);
  krsim_untrusted();
  assert.equal(kr.kr_post_paste(), false);
  assert.equal(kr.kr_post_backspaces(1), false);
});

test('pasteboard snapshot and the paste sequences', () => {
  const rich = [[{ type: 'public.utf8-plain-text', text: 'mine' }, { type: 'public.html', text: '<b>mine</b>' }]];
  load(desktop({ text: '', selection: [0, 0] }, { pasteboard: rich }));
  assert.equal(kr.kr_pasteboard_save(), true);
  assert.equal(kr.krsim_set_pasteboard(JSON.stringify([plain('host')])), true);
  const mark = kr.kr_pasteboard_mark();
  assert.equal(mark, kr.kr_pasteboard_change_count());
  assert.equal(kr.kr_pasteboard_restore(mark + 1), false);
  assert.equal(kr.kr_pasteboard_restore(mark), true);
  assert.deepEqual(dump().pasteboard.items, rich);

  const count = kr.kr_paste_text_begin('bonjour');
  assert.notEqual(count, 0);
  assert.equal(dump().elements.field.text, 'bonjour');
  assert.equal(kr.kr_pasteboard_restore(count), true);
  assert.deepEqual(dump().pasteboard.items, rich);
  assert.equal(kr.kr_paste_text_begin(null), 0);
  assert.equal(kr.kr_paste_text_begin(''), 0);

  assert.equal(kr.kr_paste_text(' salut'), true);
  assert.equal(dump().elements.field.text, 'bonjour salut');
  assert.deepEqual(dump().pasteboard.items, rich);
  assert.equal(kr.kr_paste_text(null), false);
  assert.equal(kr.kr_paste_text(''), false);
});

test('frontmost application and activation', () => {
  load(desktop({ text: '' }));
  const id = buffer(64);
  assert.equal(kr.kr_frontmost_bundle_id(id, id.length), true);
  assert.equal(cString(id), 'com.example.notes');
  const name = buffer(64);
  assert.equal(kr.kr_frontmost_app_name(name, 5), true);
  assert.equal(cString(name), 'Caf');  // "é" does not fit whole
  const short = buffer(8);
  assert.equal(kr.kr_frontmost_bundle_id(short, 4), true);
  assert.equal(cString(short), 'com');
  assert.equal(short[4], SENTINEL);
  assert.equal(kr.kr_frontmost_bundle_id(null, 10), false);
  const one = buffer(2);
  assert.equal(kr.kr_frontmost_app_name(one, 1), false);
  assert.ok(untouched(one));

  assert.equal(kr.kr_activate_bundle('com.example.other'), true);
  assert.equal(dump().frontmost, 200);
  assert.equal(kr.kr_activate_bundle('com.example.none'), false);
  assert.equal(kr.kr_activate_bundle(null), false);

  load({ trusted: true, mainRunLoopRunning: false });
  const none = buffer(16);
  assert.equal(kr.kr_frontmost_bundle_id(none, none.length), false);
  assert.equal(none[0], 0);
});
