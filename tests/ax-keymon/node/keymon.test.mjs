// The key monitor from Node.js, as the host drives it through the binding's
// koffi declarations: bindings set, monitor started, keys typed on the
// simulated desktop, queue drained.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { load as loadLibrary } from '../../../bindings/node/index.js';

const path = process.env.KORVI_AX_LIBRARY;
assert.ok(path, 'KORVI_AX_LIBRARY names the built library');
// The binding's declarations, called as declared.
const raw = loadLibrary(path).raw;

const kr = {
  start: raw.kr_keymon_start,
  stop: raw.kr_keymon_stop,
  running: raw.kr_keymon_running,
  setCapture: raw.kr_keymon_set_capture,
  drain: raw.kr_keymon_drain,
  setBindings: raw.kr_keymon_set_bindings,
  keycode: raw.kr_keymon_keycode,
  load: raw.krsim_load,
  inject: raw.krsim_inject_event,
};

const KEY_DOWN = 10, KEY_UP = 11, FLAGS_CHANGED = 12, LEFT_MOUSE_DOWN = 1;
const COMMAND = 0x100000, SHIFT = 0x20000, OPTION = 0x80000, RIGHT_OPTION = 0x40, LEFT_SHIFT = 0x2;

// Entries as the host reads them.
function drain(capacity = 64) {
  const out = new Int32Array(capacity).fill(-7);
  const n = kr.drain(out, capacity);
  assert.ok(n >= 0 && n <= capacity);
  assert.ok(out.subarray(n).every((v) => v === -7), 'nothing written past the count');
  return Array.from(out.subarray(0, n), (e) => ({ kind: e & 0xff, value: e >> 8 }));
}

after(() => kr.stop());

test('bindings, start, typed keys and drained entries', () => {
  assert.equal(kr.load('{"keyboardLayout":"fr"}'), true);
  assert.equal(kr.setBindings(`1:k:${kr.keycode('k')}:9;2:m:61:0;bad;0:k:1:1`), 2);
  assert.equal(kr.start(), true);
  assert.equal(kr.running(), true);
  assert.equal(kr.start(), true, 'a second start reports the running monitor');
  drain();

  // Command+Shift+K is swallowed; the other keys reach the application.
  assert.equal(kr.inject(KEY_DOWN, 40, COMMAND | SHIFT, false), 1);
  assert.equal(kr.inject(KEY_DOWN, 40, COMMAND | SHIFT, true), 1);
  assert.equal(kr.inject(KEY_UP, 40, COMMAND | SHIFT, false), 1);
  assert.equal(kr.inject(KEY_DOWN, 40, COMMAND | SHIFT | OPTION, false), 0);
  // Right Option alone, then interrupted by a click.
  assert.equal(kr.inject(FLAGS_CHANGED, 61, OPTION | RIGHT_OPTION, false), 0);
  assert.equal(kr.inject(FLAGS_CHANGED, 61, 0, false), 0);
  assert.equal(kr.inject(FLAGS_CHANGED, 61, OPTION | RIGHT_OPTION, false), 0);
  assert.equal(kr.inject(LEFT_MOUSE_DOWN, 0, OPTION | RIGHT_OPTION, false), 0);
  assert.equal(kr.inject(FLAGS_CHANGED, 61, 0, false), 0);

  assert.deepEqual(drain(2), [{ kind: 1, value: 1 }, { kind: 2, value: 1 }]);
  assert.deepEqual(drain(), [
    { kind: 1, value: 2 },
    { kind: 2, value: 2 },
    { kind: 1, value: 2 },
    { kind: 3, value: 2 },
    { kind: 2, value: 2 },
  ]);
  assert.deepEqual(drain(), []);
  assert.equal(kr.drain(null, 10), 0);
});

test('capture mode and stop', () => {
  kr.setCapture(true);
  assert.equal(kr.inject(FLAGS_CHANGED, 56, SHIFT | LEFT_SHIFT, false), 0);
  assert.equal(kr.inject(FLAGS_CHANGED, 56, 0, false), 0);
  assert.deepEqual(drain(), [{ kind: 4, value: 56 }]);
  kr.setCapture(false);

  assert.equal(kr.inject(KEY_DOWN, 40, COMMAND | SHIFT, false), 1);
  kr.stop();
  assert.equal(kr.running(), false);
  assert.deepEqual(drain(), [], 'pending entries are dropped by a stop');
  assert.equal(kr.inject(KEY_DOWN, 40, COMMAND | SHIFT, false), -1, 'no tap any more');
});

test('key codes from the host thread', () => {
  // Node's own thread is the process's initial thread: the French layout answers.
  assert.equal(kr.load('{"keyboardLayout":"fr"}'), true);
  assert.equal(kr.keycode('a'), 12);
  assert.equal(kr.keycode('Space'), 49);
  assert.equal(kr.keycode('f21'), -1);
  assert.equal(kr.keycode(null), -1);
  assert.equal(kr.setBindings(null), 0);
});
