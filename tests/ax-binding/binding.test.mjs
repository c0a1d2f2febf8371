// The Node.js binding of libKorviAX (bindings/node) on the simulated desktop:
// its declarations against the header, the library path, buffers sized and
// grown for the caller, results as JS values, and its TypeScript types.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { dirname } from 'node:path';
import {
  load, DECLARATIONS, SIM_DECLARATIONS, KeyEventKind, FocusedFieldStatus, TextBeforeCaretStatus, Modifiers,
} from '../../bindings/node/index.js';

const repository = new URL('../../', import.meta.url);
const libraryPath = process.env.KORVI_AX_LIBRARY;
assert.ok(libraryPath, 'KORVI_AX_LIBRARY names the built library');
const ax = load();
const sim = ax.sim;
assert.ok(sim, 'the built library exports the simulated desktop');

after(() => ax.keymonStop());

// ---- Declarations ---------------------------------------------------------------------------------

// "bool kr_x(char* buffer, int32_t capacity)" -> "bool kr_x(char*,int32_t)": the
// types only, as C sees them.
function signature(declaration) {
  const match = /^\s*(.+?)\s*\b(kr\w+)\s*\(([^)]*)\)/.exec(declaration);
  assert.ok(match, declaration);
  const type = (text) => text.replace(/\s*\*\s*/g, '*').replace(/\s+/g, ' ').trim();
  const params = match[3].trim() === '' || match[3].trim() === 'void' ? [] : match[3].split(',').map((p) =>
    type(p.trim().replace(/\b\w+$/, '')));
  return `${type(match[1])} ${match[2]}(${params.join(',')})`;
}
function headerSignatures(file) {
  const text = readFileSync(new URL(`native/ax/include/${file}`, repository), 'utf8');
  return [...text.matchAll(/^KR_API ([^;]+);/gm)].map((m) => signature(m[1]));
}

test('the declarations are the header\'s, with their C types', () => {
  assert.deepEqual(DECLARATIONS.map(signature), headerSignatures('korvi_ax.h'));
  assert.equal(DECLARATIONS.length, 31);
  assert.deepEqual(SIM_DECLARATIONS.map(signature), headerSignatures('korvi_ax_sim.h'));
  const names = DECLARATIONS.map((d) => signature(d).match(/ (kr\w+)\(/)[1]);
  for (const name of names) assert.equal(typeof ax.raw[name], 'function', name);
  assert.equal(Object.keys(ax.raw).filter((n) => n.startsWith('kr_')).length, 31);
});

test('every function has its TypeScript declaration', () => {
  const types = readFileSync(new URL('bindings/node/index.d.ts', repository), 'utf8');
  const block = (name) => {
    const start = types.indexOf(`export interface ${name} {`);
    assert.ok(start >= 0, name);
    return types.slice(start, types.indexOf('\n}\n', start));
  };
  const methods = (text) => new Set([...text.matchAll(/^ {2}(\w+)\??\(/gm)].map((m) => m[1]));
  const wrapped = Object.keys(ax).filter((k) => typeof ax[k] === 'function');
  assert.equal(wrapped.length, 31);
  assert.deepEqual(methods(block('KorviAX')), new Set(wrapped));
  assert.deepEqual(methods(block('RawFunctions')), new Set(Object.keys(ax.raw)));
  assert.deepEqual(methods(block('SimulatedDesktop')), new Set(Object.keys(sim)));
  // One wrapper per C function, named after it.
  const camel = (name) => name.replace(/^kr_/, '').replace(/_(\w)/g, (_, c) => c.toUpperCase());
  assert.deepEqual(new Set(Object.keys(ax.raw).filter((n) => n.startsWith('kr_')).map(camel)), new Set(wrapped));
  for (const name of ['load', 'KeyEventKind', 'FocusedFieldStatus', 'TextBeforeCaretStatus', 'Modifiers',
    'DECLARATIONS', 'SIM_DECLARATIONS']) {
    assert.match(types, new RegExp(`export declare (const|function) ${name}\\b`), name);
  }
});

// ---- Loading ---------------------------------------------------------------------------------------

function nodeWith(env, script) {
  const result = spawnSync(process.execPath, ['-e', script], {
    env: { PATH: process.env.PATH, ...env }, encoding: 'utf8', cwd: dirname(libraryPath),
  });
  return { status: result.status, out: result.stdout.trim(), err: result.stderr };
}
const bindingPath = JSON.stringify(new URL('bindings/node/index.js', repository).pathname);

test('the library from an argument, KORVI_AX_LIBRARY, or the system\'s search path', () => {
  assert.equal(load(libraryPath).path, libraryPath);
  assert.equal(ax.path, libraryPath);
  assert.throws(() => load('/nonexistent/libKorviAX.so.1'));
  // Neither: libKorviAX.so.1 through the loader's search (here LD_LIBRARY_PATH).
  const child = nodeWith({ LD_LIBRARY_PATH: dirname(libraryPath) },
    `const ax = require(${bindingPath}).load(); console.log(ax.path, ax.keymonKeycode('space'))`);
  assert.equal(child.status, 0, child.err);
  assert.equal(child.out, 'libKorviAX.so.1 49');
  const missing = nodeWith({}, `require(${bindingPath}).load()`);
  assert.notEqual(missing.status, 0);
});

// ---- Desktops -------------------------------------------------------------------------------------

function desktop(field, { trusted = true, pasteboard = [], name = 'Café Notes' } = {}) {
  return {
    trusted,
    frontmost: 100,
    applications: [
      { pid: 100, name, bundleId: 'com.example.notes', focused: 'field', focusedWindow: 'window' },
      { pid: 200, name: 'Other', bundleId: 'com.example.other' },
    ],
    elements: [
      { id: 'window', pid: 100, role: 'AXWindow', title: 'Brouillon', frame: [0, 0, 800, 600] },
      { id: 'field', pid: 100, parent: 'window', role: 'AXTextArea', frame: [20, 40, 400, 200], ...field },
    ],
    pasteboard: { items: pasteboard },
  };
}
function use(fixture) {
  assert.equal(sim.load(fixture), true, sim.lastError());
}
const plain = (text) => [{ type: 'public.utf8-plain-text', text }];

test('the simulated desktop: fixtures as objects or text, state and errors as values', () => {
  use(desktop({ text: 'abc' }));
  assert.equal(sim.dump().elements.field.text, 'abc');
  assert.equal(sim.load('{"trusted": 3}'), false);
  assert.match(sim.lastError(), /boolean/);
  assert.equal(sim.dump().elements.field.text, 'abc', 'a refused fixture leaves the desktop');
  // A dump far larger than any first guess comes back whole.
  const long = 'x'.repeat(300000);
  use(desktop({ text: long }));
  assert.equal(sim.dump().elements.field.text, long);
  assert.throws(() => sim.load('{}\0'), TypeError);
});

// ---- Trust, selection, insertion ------------------------------------------------------------------

test('trust', () => {
  use({ trusted: false });
  assert.equal(ax.axTrusted(), false);
  assert.equal(ax.axRequest(), false);
  assert.equal(sim.dump().trustPrompts, 1);
  use({ trusted: true });
  assert.equal(ax.axTrusted(), true);
});

test('the selection as a document, a length and a copy', () => {
  use(desktop({ text: 'x 🙂 y', selection: [2, 2] }, { pasteboard: [plain('kept')] }));
  assert.deepEqual(ax.copySelectionJson(), {
    ok: true,
    document: { trusted: true, text: '🙂', appName: 'Café Notes', bundleId: 'com.example.notes', pid: 100 },
  });
  assert.equal(ax.selectionLength(), 2);
  assert.equal(ax.copySelectionText(), '🙂');
  assert.deepEqual(sim.dump().pasteboard.items, [plain('kept')]);
  // A capacity the emoji does not fit: a cut never inside it, and a cut that
  // leaves nothing is no answer.
  assert.equal(ax.copySelectionText(4), null);
  // Too small for the document: nothing written.
  assert.deepEqual(ax.copySelectionJson(20), { ok: false, document: null });
  for (const capacity of [1, 0, -1, 2.5, 2 ** 31]) {
    assert.throws(() => ax.copySelectionJson(capacity), RangeError, String(capacity));
  }

  // Without trust the document still comes, with trusted false.
  sim.setTrusted(false);
  const untrusted = ax.copySelectionJson();
  assert.equal(untrusted.ok, false);
  assert.equal(untrusted.document.trusted, false);
  assert.equal(untrusted.document.text, '');
  assert.equal(ax.copySelectionText(), null);
});

test('a selection longer than any document is cut to whole characters', () => {
  use(desktop({ text: '€'.repeat(40000), selection: [0, 40000] }));
  const { ok, document } = ax.copySelectionJson();
  assert.equal(ok, true);
  assert.ok(document.text.length > 10000 && document.text.length < 40000, String(document.text.length));
  assert.ok(Buffer.byteLength(JSON.stringify(document)) <= 65535);
  assert.equal(document.text, '€'.repeat(document.text.length));
});

test('insertion takes strings only, without NUL', () => {
  use(desktop({ text: 'Hello world', selection: [6, 5] }));
  assert.equal(ax.insertText('«Ça» 🙂'), true);
  assert.equal(sim.dump().elements.field.text, 'Hello «Ça» 🙂');
  assert.equal(ax.replaceSelection('!'), true);
  assert.equal(sim.dump().elements.field.text, 'Hello «Ça» 🙂!');
  for (const bad of ['a\0b', null, undefined, 42]) {
    assert.throws(() => ax.insertText(bad), TypeError);
    assert.throws(() => ax.replaceSelection(bad), TypeError);
  }
  assert.equal(sim.dump().elements.field.text, 'Hello «Ça» 🙂!', 'refused texts change nothing');
  sim.setTrusted(false);
  assert.equal(ax.insertText('x'), false);
});

// ---- Keystrokes, pasteboard, frontmost application ---------------------------------------------------

test('keystrokes and the pasteboard', () => {
  const rich = [[{ type: 'public.utf8-plain-text', text: 'mine' }, { type: 'public.html', text: '<b>mine</b>' }]];
  use(desktop({ text: 'abc', selection: [3, 0] }, { pasteboard: rich }));
  assert.equal(ax.postBackspaces(1), true);
  assert.equal(sim.dump().elements.field.text, 'ab');
  assert.equal(ax.postBackspaces(2001), false);
  // Never wrapped into another count.
  for (const bad of [2 ** 32 + 1, 1.5, NaN, '2']) assert.throws(() => ax.postBackspaces(bad), RangeError);
  assert.equal(sim.dump().elements.field.text, 'ab');

  assert.equal(ax.pasteboardSave(), true);
  assert.equal(sim.setPasteboard([plain('host')]), true);
  const mark = ax.pasteboardMark();
  assert.equal(typeof mark, 'number');
  assert.equal(mark, ax.pasteboardChangeCount());
  assert.equal(ax.pasteboardRestore(mark + 1), false);
  assert.equal(ax.pasteboardRestore(mark), true);
  assert.deepEqual(sim.dump().pasteboard.items, rich);

  const count = ax.pasteTextBegin('bonjour');
  assert.ok(count !== 0);
  assert.equal(sim.dump().elements.field.text, 'abbonjour');
  assert.equal(ax.pasteboardRestore(count), true);
  assert.equal(ax.pasteText(' salut'), true);
  assert.equal(ax.postPaste(), true);
  assert.equal(sim.dump().elements.field.text, 'abbonjour salutmine');
  assert.throws(() => ax.pasteText('a\0'), TypeError);
});

test('the frontmost application, whatever the length of its name', () => {
  use(desktop({ text: '' }));
  assert.equal(ax.frontmostBundleId(), 'com.example.notes');
  assert.equal(ax.frontmostAppName(), 'Café Notes');
  // Longer than the first buffer, with a two-byte character at each cut.
  const name = 'é'.repeat(3000);
  use(desktop({ text: '' }, { name }));
  assert.equal(ax.frontmostAppName(), name);
  assert.equal(ax.activateBundle('com.example.other'), true);
  assert.equal(sim.dump().frontmost, 200);
  assert.equal(ax.activateBundle('com.example.none'), false);
  use({ trusted: true, mainRunLoopRunning: false });
  assert.equal(ax.frontmostBundleId(), null);
  assert.equal(ax.frontmostAppName(), null);
});

// ---- Key monitor ------------------------------------------------------------------------------------

const KEY_DOWN = 10, KEY_UP = 11, FLAGS_CHANGED = 12;
const COMMAND = 0x100000, SHIFT = 0x20000, OPTION = 0x80000, RIGHT_OPTION = 0x40, LEFT_SHIFT = 0x2;

test('bindings as text or records, events drained as objects', () => {
  use({ keyboardLayout: 'fr' });
  assert.equal(ax.keymonKeycode('a'), 12, 'the layout answers on the main thread');
  assert.equal(ax.keymonKeycode('Space'), 49);
  assert.equal(ax.keymonKeycode('f21'), -1);
  assert.throws(() => ax.keymonKeycode('a\0'), TypeError);

  assert.equal(ax.keymonSetBindings('1:k:40:9;bad'), 1);
  assert.equal(ax.keymonSetBindings(null), 0);
  assert.equal(ax.keymonSetBindings([
    { id: 8388606, keyCode: 40, mods: Modifiers.COMMAND | Modifiers.SHIFT },
    { id: 2, keyCode: 61, mods: 12, modifierOnly: true },
    { id: 0, keyCode: 1 },  // the library refuses id 0
  ]), 2);
  assert.throws(() => ax.keymonSetBindings([{ id: '1:k:2:3;4', keyCode: 1 }]), TypeError);
  assert.throws(() => ax.keymonSetBindings([{ id: 1 }]), TypeError);

  assert.equal(ax.keymonStart(), true);
  assert.equal(ax.keymonRunning(), true);
  ax.keymonDrain();
  assert.equal(sim.injectEvent(KEY_DOWN, 40, COMMAND | SHIFT), 1);
  assert.equal(sim.injectEvent(KEY_UP, 40, COMMAND | SHIFT), 1);
  assert.equal(sim.injectEvent(FLAGS_CHANGED, 61, OPTION | RIGHT_OPTION), 0);
  assert.equal(sim.injectEvent(KEY_DOWN, 0, OPTION | RIGHT_OPTION), 0);
  assert.equal(sim.injectEvent(FLAGS_CHANGED, 61, 0), 0);
  // The largest id survives the entry's packing.
  assert.deepEqual(ax.keymonDrain(2), [
    { kind: KeyEventKind.DOWN, value: 8388606 }, { kind: KeyEventKind.UP, value: 8388606 },
  ]);
  assert.deepEqual(ax.keymonDrain(), [
    { kind: KeyEventKind.DOWN, value: 2 }, { kind: KeyEventKind.INTERRUPTED, value: 2 },
    { kind: KeyEventKind.UP, value: 2 },
  ]);
  assert.deepEqual(ax.keymonDrain(), []);
  assert.throws(() => ax.keymonDrain(0), RangeError);

  ax.keymonSetCapture(true);
  sim.injectEvent(FLAGS_CHANGED, 56, SHIFT | LEFT_SHIFT);
  sim.injectEvent(FLAGS_CHANGED, 56, 0);
  assert.deepEqual(ax.keymonDrain(), [{ kind: KeyEventKind.MODIFIER_TAP, value: 56 }]);
  ax.keymonSetCapture(false);
});

test('a default drain takes the whole queue: its 512 newest entries, oldest first', () => {
  assert.equal(ax.keymonRunning(), true);
  ax.keymonDrain();
  for (let i = 0; i < 257; i++) {
    assert.equal(sim.injectEvent(KEY_DOWN, 40, COMMAND | SHIFT), 1);
    assert.equal(sim.injectEvent(KEY_UP, 40, COMMAND | SHIFT), 1);
  }
  const events = ax.keymonDrain();
  assert.equal(events.length, 512);
  assert.ok(events.every((e, i) => e.kind === (i % 2 === 0 ? 1 : 2) && e.value === 8388606));
  assert.deepEqual(ax.keymonDrain(), []);
  ax.keymonStop();
  assert.equal(ax.keymonRunning(), false);
});

// ---- Caret and focus --------------------------------------------------------------------------------

test('caret bounds', () => {
  use(desktop({ text: 'Bonjour 😀', selection: [10, 0] }));
  assert.deepEqual(ax.copyCaretBoundsJson(), {
    ok: true,
    document: {
      trusted: true, appName: 'Café Notes', bundleId: 'com.example.notes', pid: 100, hasSelection: false,
      source: 'caret', role: 'AXTextArea', x: 100, y: 40, width: 0, height: 16,
    },
  });
  assert.deepEqual(ax.copyCaretBoundsJson(8), { ok: false, document: null });
  sim.setTrusted(false);
  const untrusted = ax.copyCaretBoundsJson();
  assert.equal(untrusted.ok, false);
  assert.equal(untrusted.document.source, 'none');
});

test('the focused field, with a value whose document outgrows the first buffer', () => {
  use(desktop({ text: 'Salut 😀 toi', selection: [8, 0] }));
  assert.deepEqual(ax.copyFocusedFieldJson(100), { status: 1, document: { pid: 100, value: 'Salut 😀 toi' } });
  assert.deepEqual(ax.copyFocusedFieldJson(11), { status: FocusedFieldStatus.TOO_LONG, document: null });
  // 20,000 control characters: 120,000 bytes of escapes.
  const control = '\u0001'.repeat(20000);
  use(desktop({ text: control }));
  assert.deepEqual(ax.copyFocusedFieldJson(20000), { status: 1, document: { pid: 100, value: control } });
  assert.equal(ax.copyFocusedFieldJson(19999).status, FocusedFieldStatus.TOO_LONG);
  use(desktop({ subrole: 'AXSecureTextField', text: 'hunter2' }));
  assert.deepEqual(ax.copyFocusedFieldJson(100), { status: FocusedFieldStatus.SECURE, document: null });
  assert.throws(() => ax.copyFocusedFieldJson(2 ** 31), RangeError);
});

test('the text before the caret, never cut', () => {
  use(desktop({ text: 'Salut 😀 toi', selection: [8, 0] }));
  assert.deepEqual(ax.copyTextBeforeCaret(3), { status: 1, text: ' 😀' });
  assert.deepEqual(ax.copyTextBeforeCaret(1), { status: 1, text: '' });
  assert.deepEqual(ax.copyTextBeforeCaret(0), { status: 1, text: '' });
  // 30,000 three-byte characters: more than the first buffer holds.
  const euros = '€'.repeat(30000);
  use(desktop({ text: euros }));
  assert.deepEqual(ax.copyTextBeforeCaret(30000), { status: 1, text: euros });
  use(desktop({ text: 'Salut', selection: [0, 2] }));
  assert.deepEqual(ax.copyTextBeforeCaret(8), { status: TextBeforeCaretStatus.SELECTION, text: null });
  sim.setTrusted(false);
  assert.deepEqual(ax.copyTextBeforeCaret(8), { status: TextBeforeCaretStatus.NONE, text: null });
});

test('the focus context', () => {
  use(desktop({ text: 'un deux trois', selection: [3, 4] }));
  assert.deepEqual(ax.copyFocusContextJson(3, 3), {
    role: 'AXTextArea', subrole: '', secure: false, before: 'un ', after: ' tr', title: 'Brouillon', pid: 100,
  });
  const control = '\u0002'.repeat(5000);
  use(desktop({ text: control + control, selection: [5000, 0] }));
  const both = ax.copyFocusContextJson(5000, 5000);
  assert.equal(both.before, control);
  assert.equal(both.after, control);
  assert.equal(ax.copyFocusContextJson(3, 3, 17), null);
  assert.throws(() => ax.copyFocusContextJson(3, 3, 16), RangeError);
  sim.setTrusted(false);
  assert.equal(ax.copyFocusContextJson(3, 3), null);
});

test('caret previews, frontmost and per process', () => {
  use({ ...desktop({ text: 'Bonjour', selection: [7, 0] }), applications: [
    { pid: 100, name: 'Browser', bundleId: 'com.brave.Browser', focused: 'field', focusedWindow: 'window' },
  ] });
  const first = ax.copyCaretPreviewJson();
  assert.equal(first.ok, true);
  assert.equal(first.document.ok, true);
  assert.equal(first.document.enabled, 'enhanced');
  assert.equal(first.document.front, 'com.brave.Browser');
  assert.deepEqual(first.document.caret, { x: 76, y: 40, width: 0, height: 16 });
  assert.equal(first.document.charBefore, 'r');

  const again = ax.copyCaretPreviewForPidJson(100);
  assert.equal(again.ok, true);
  assert.equal('enabled' in again.document, false);
  // Too small: the result stays, the document is not there.
  assert.deepEqual(ax.copyCaretPreviewJson(16), { ok: true, document: null });
  sim.setTrusted(false);
  assert.deepEqual(ax.copyCaretPreviewJson(), { ok: false, document: { ok: false, reason: 'untrusted' } });
});
