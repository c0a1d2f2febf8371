'use strict';
// libKorviAX for Node.js and Electron: the library's 31 C functions declared
// once through koffi, and a typed layer over them that owns the buffers
// (capacity, NUL, UTF-8) and hands back JS values.
const koffi = require('koffi');

// The C declarations, exactly as in korvi_ax.h.
const DECLARATIONS = [
  'bool kr_ax_trusted()',
  'bool kr_ax_request()',
  'bool kr_copy_selection_json(char *buffer, int32_t capacity)',
  'bool kr_copy_selection_text(char *buffer, int32_t capacity)',
  'int32_t kr_selection_length()',
  'bool kr_insert_text(const char *text)',
  'bool kr_replace_selection(const char *text)',
  'bool kr_post_paste()',
  'bool kr_post_backspaces(int32_t count)',
  'bool kr_pasteboard_save()',
  'int32_t kr_pasteboard_mark()',
  'int32_t kr_pasteboard_change_count()',
  'bool kr_pasteboard_restore(int32_t change_count)',
  'int32_t kr_paste_text_begin(const char *text)',
  'bool kr_paste_text(const char *text)',
  'bool kr_frontmost_bundle_id(char *buffer, int32_t capacity)',
  'bool kr_frontmost_app_name(char *buffer, int32_t capacity)',
  'bool kr_activate_bundle(const char *bundle_id)',
  'bool kr_keymon_start()',
  'void kr_keymon_stop()',
  'bool kr_keymon_running()',
  'void kr_keymon_set_capture(bool enabled)',
  'int32_t kr_keymon_drain(int32_t *buffer, int32_t capacity)',
  'int32_t kr_keymon_set_bindings(const char *bindings)',
  'int32_t kr_keymon_keycode(const char *key)',
  'bool kr_copy_caret_bounds_json(char *buffer, int32_t capacity)',
  'int32_t kr_copy_focused_field_json(char *buffer, int32_t capacity, int32_t max_length)',
  'int32_t kr_copy_text_before_caret(char *buffer, int32_t capacity, int32_t max_count)',
  'bool kr_copy_focus_context_json(char *buffer, int32_t capacity, int32_t before, int32_t after)',
  'bool kr_copy_caret_preview_json(char *buffer, int32_t capacity)',
  'bool kr_copy_caret_preview_for_pid_json(int32_t pid, char *buffer, int32_t capacity)',
];

// The simulated desktop's test-support functions (korvi_ax_sim.h), declared
// when the library exports them.
const SIM_DECLARATIONS = [
  'bool krsim_load(const char *fixture_json)',
  'bool krsim_load_file(const char *path)',
  'bool krsim_set_pasteboard(const char *items_json)',
  'void krsim_set_trusted(bool trusted)',
  'int32_t krsim_inject_event(int32_t type, int32_t key_code, int64_t flags, bool autorepeat)',
  'int32_t krsim_report_tap_disabled(bool by_timeout)',
  'int32_t krsim_dump(char *buffer, int32_t capacity)',
  'int32_t krsim_last_error(char *buffer, int32_t capacity)',
];

const INT32_MAX = 0x7fffffff;
// Documents the library never writes above 65,535 bytes (selection, caret
// bounds) always fit in this; it is also the default for the others.
const DOCUMENT_CAPACITY = 65536;
// Where a bound on the needed size can be computed, buffers grow to it, but
// never beyond this.
const MAX_CAPACITY = 64 * 1024 * 1024;
const TEXT_CAPACITY = 1024 * 1024;
const NAME_CAPACITY = 256;
const KEY_QUEUE_SIZE = 512;

const KeyEventKind = Object.freeze({ DOWN: 1, UP: 2, INTERRUPTED: 3, MODIFIER_TAP: 4 });
const FocusedFieldStatus = Object.freeze({ WRITTEN: 1, NONE: 0, SECURE: -2, TOO_LONG: -3 });
const TextBeforeCaretStatus = Object.freeze({ WRITTEN: 1, NONE: 0, SELECTION: -1 });
const Modifiers = Object.freeze({ COMMAND: 1, CONTROL: 2, OPTION: 4, SHIFT: 8 });

function nameOf(declaration) {
  return /\b(kr\w+)\(/.exec(declaration)[1];
}

// The part of the buffer before its first NUL, decoded as UTF-8.
function cString(buffer) {
  const end = buffer.indexOf(0);
  if (end < 0) throw new Error('libKorviAX left a buffer without its NUL');
  return buffer.toString('utf8', 0, end);
}

function checkInt32(value, name, min = -0x80000000) {
  if (!Number.isInteger(value) || value < min || value > INT32_MAX) {
    throw new RangeError(`${name} must be an integer from ${min} to ${INT32_MAX}`);
  }
  return value;
}

function checkCapacity(value, fallback, min = 2) {
  return value === undefined ? fallback : checkInt32(value, 'capacity', min);
}

// The C functions read text up to its first NUL: a NUL inside would silently
// cut it, so such texts are refused.
function checkText(value, name) {
  if (typeof value !== 'string') throw new TypeError(`${name} must be a string`);
  if (value.includes('\0')) throw new TypeError(`${name} must not contain U+0000`);
  return value;
}

function parseDocument(buffer) {
  const text = cString(buffer);
  return text === '' ? null : JSON.parse(text);
}

// One binding as the binding text writes it ("id:k:keyCode:mods" or
// "id:m:keyCode:0"); the library checks the ranges.
function bindingRecord(binding) {
  if (binding === null || typeof binding !== 'object') throw new TypeError('a binding must be an object');
  const { id, keyCode, mods = 0, modifierOnly = false } = binding;
  for (const [name, value] of [['id', id], ['keyCode', keyCode], ['mods', mods]]) {
    if (!Number.isSafeInteger(value)) throw new TypeError(`binding ${name} must be an integer`);
  }
  return `${id}:${modifierOnly ? 'm' : 'k'}:${keyCode}:${modifierOnly ? 0 : mods}`;
}

function declare(lib, declarations, optional) {
  const functions = {};
  for (const declaration of declarations) {
    try {
      functions[nameOf(declaration)] = lib.func(declaration);
    } catch (error) {
      if (!optional) throw new Error(`libKorviAX lacks ${nameOf(declaration)}: ${error.message}`);
      return null;
    }
  }
  return functions;
}

function simulatedDesktop(raw) {
  // The whole of a document the library reports by length, read again with
  // a larger buffer when it grew in between.
  const whole = (fn) => {
    for (;;) {
      const length = fn(null, 0);
      if (length < 0) throw new Error('the simulated desktop cannot report this');
      const buffer = Buffer.alloc(length + 1);
      if (fn(buffer, buffer.length) <= length) return cString(buffer);
    }
  };
  const json = (value, name) => (typeof value === 'string' ? checkText(value, name) : JSON.stringify(value));
  return Object.freeze({
    load: (fixture) => raw.krsim_load(json(fixture, 'fixture')),
    loadFile: (path) => raw.krsim_load_file(checkText(path, 'path')),
    setPasteboard: (items) => raw.krsim_set_pasteboard(json(items, 'items')),
    setTrusted: (trusted) => raw.krsim_set_trusted(Boolean(trusted)),
    injectEvent: (type, keyCode, flags = 0, autorepeat = false) =>
      raw.krsim_inject_event(checkInt32(type, 'type'), checkInt32(keyCode, 'keyCode'),
        typeof flags === 'bigint' ? flags : Number(flags), Boolean(autorepeat)),
    reportTapDisabled: (byTimeout) => raw.krsim_report_tap_disabled(Boolean(byTimeout)),
    dump: () => JSON.parse(whole(raw.krsim_dump)),
    lastError: () => whole(raw.krsim_last_error),
  });
}

/**
 * Loads libKorviAX: from `path`, else from KORVI_AX_LIBRARY, else
 * libKorviAX.so.1 through the system's library search.
 */
function load(path) {
  const libraryPath = path || process.env.KORVI_AX_LIBRARY || 'libKorviAX.so.1';
  const lib = koffi.load(libraryPath);
  const c = declare(lib, DECLARATIONS, false);
  const simFunctions = declare(lib, SIM_DECLARATIONS, true);
  const raw = Object.freeze({ ...c, ...(simFunctions || {}) });

  // A plain string from an export that cuts it to fit, for exports without
  // side effects: a string that may have been cut is read again in a larger
  // buffer.
  const readName = (fn) => {
    for (let capacity = NAME_CAPACITY; ; capacity *= 4) {
      const buffer = Buffer.alloc(capacity);
      if (!fn(buffer, capacity)) return null;
      const end = buffer.indexOf(0);
      // A cut leaves at most three bytes of a character unused.
      if (end < capacity - 4 || capacity * 4 > MAX_CAPACITY) return buffer.toString('utf8', 0, end);
    }
  };

  // An output written whole or not at all, needing at most `bound` bytes:
  // first a buffer of the usual size, then, when the status may mean it did
  // not fit, one of the bound.
  const withBound = (bound, call, mayNotHaveFit) => {
    const limit = Math.max(Math.min(bound, MAX_CAPACITY), 2);
    let capacity = Math.min(limit, DOCUMENT_CAPACITY);
    for (;;) {
      const buffer = Buffer.alloc(capacity);
      const status = call(buffer, capacity);
      if (!mayNotHaveFit(status) || capacity >= limit) return { status, buffer };
      capacity = limit;
    }
  };

  const ax = {
    path: libraryPath,
    raw,
    sim: simFunctions ? simulatedDesktop(simFunctions) : null,

    axTrusted: () => c.kr_ax_trusted(),
    axRequest: () => c.kr_ax_request(),

    copySelectionJson(capacity) {
      const buffer = Buffer.alloc(checkCapacity(capacity, DOCUMENT_CAPACITY));
      const ok = c.kr_copy_selection_json(buffer, buffer.length);
      return { ok, document: parseDocument(buffer) };
    },
    copySelectionText(capacity) {
      // A synthetic copy each time: no second try with a larger buffer.
      const buffer = Buffer.alloc(checkCapacity(capacity, TEXT_CAPACITY));
      return c.kr_copy_selection_text(buffer, buffer.length) ? cString(buffer) : null;
    },
    selectionLength: () => c.kr_selection_length(),

    insertText: (text) => c.kr_insert_text(checkText(text, 'text')),
    replaceSelection: (text) => c.kr_replace_selection(checkText(text, 'text')),

    postPaste: () => c.kr_post_paste(),
    postBackspaces: (count) => c.kr_post_backspaces(checkInt32(count, 'count')),
    pasteboardSave: () => c.kr_pasteboard_save(),
    pasteboardMark: () => c.kr_pasteboard_mark(),
    pasteboardChangeCount: () => c.kr_pasteboard_change_count(),
    pasteboardRestore: (changeCount) => c.kr_pasteboard_restore(checkInt32(changeCount, 'changeCount')),
    pasteTextBegin: (text) => c.kr_paste_text_begin(checkText(text, 'text')),
    pasteText: (text) => c.kr_paste_text(checkText(text, 'text')),

    frontmostBundleId: () => readName(c.kr_frontmost_bundle_id),
    frontmostAppName: () => readName(c.kr_frontmost_app_name),
    activateBundle: (bundleId) => c.kr_activate_bundle(checkText(bundleId, 'bundleId')),

    keymonStart: () => c.kr_keymon_start(),
    keymonStop: () => c.kr_keymon_stop(),
    keymonRunning: () => c.kr_keymon_running(),
    keymonSetCapture: (enabled) => c.kr_keymon_set_capture(Boolean(enabled)),
    keymonDrain(capacity) {
      const size = checkCapacity(capacity, KEY_QUEUE_SIZE, 1);
      const entries = new Int32Array(size);
      const n = c.kr_keymon_drain(entries, size);
      return Array.from(entries.subarray(0, n), (entry) => ({ kind: entry & 0xff, value: entry >> 8 }));
    },
    keymonSetBindings(bindings) {
      let text = bindings;
      if (Array.isArray(bindings)) text = bindings.map(bindingRecord).join(';');
      else if (bindings !== null) checkText(bindings, 'bindings');
      return c.kr_keymon_set_bindings(text);
    },
    keymonKeycode: (key) => c.kr_keymon_keycode(checkText(key, 'key')),

    copyCaretBoundsJson(capacity) {
      const buffer = Buffer.alloc(checkCapacity(capacity, DOCUMENT_CAPACITY));
      const ok = c.kr_copy_caret_bounds_json(buffer, buffer.length);
      return { ok, document: parseDocument(buffer) };
    },
    copyFocusedFieldJson(maxLength) {
      checkInt32(maxLength, 'maxLength');
      // Each UTF-16 unit of the value takes at most 6 bytes in the document
      // ("\u001f"); -3 from a smaller buffer may only mean it did not fit.
      const bound = 6 * Math.max(maxLength, 0) + 64;
      const { status, buffer } = withBound(bound, (b, n) => c.kr_copy_focused_field_json(b, n, maxLength),
        (s) => s === FocusedFieldStatus.TOO_LONG);
      return { status, document: status === FocusedFieldStatus.WRITTEN ? JSON.parse(cString(buffer)) : null };
    },
    copyTextBeforeCaret(maxCount) {
      checkInt32(maxCount, 'maxCount');
      // At most 3 bytes of UTF-8 per UTF-16 unit; the text is never cut, so
      // a 0 from a smaller buffer may only mean it did not fit.
      const bound = 3 * Math.max(maxCount, 0) + 1;
      const { status, buffer } = withBound(bound, (b, n) => c.kr_copy_text_before_caret(b, n, maxCount),
        (s) => s === TextBeforeCaretStatus.NONE);
      return { status, text: status === TextBeforeCaretStatus.WRITTEN ? cString(buffer) : null };
    },
    copyFocusContextJson(before, after, capacity) {
      checkInt32(before, 'before');
      checkInt32(after, 'after');
      // Both texts at 6 bytes per unit at most, plus the title and roles.
      // A failure cannot be told from a buffer too small, so there is one
      // call only.
      const fallback = Math.min(6 * (Math.max(before, 0) + Math.max(after, 0)) + 16384, MAX_CAPACITY);
      const buffer = Buffer.alloc(checkCapacity(capacity, fallback, 17));
      return c.kr_copy_focus_context_json(buffer, buffer.length, before, after) ? parseDocument(buffer) : null;
    },
    copyCaretPreviewJson(capacity) {
      // The first preview of a process switches its accessibility on and
      // says so: never asked twice.
      const buffer = Buffer.alloc(checkCapacity(capacity, DOCUMENT_CAPACITY));
      const ok = c.kr_copy_caret_preview_json(buffer, buffer.length);
      return { ok, document: parseDocument(buffer) };
    },
    copyCaretPreviewForPidJson(pid, capacity) {
      checkInt32(pid, 'pid');
      const buffer = Buffer.alloc(checkCapacity(capacity, DOCUMENT_CAPACITY));
      const ok = c.kr_copy_caret_preview_for_pid_json(pid, buffer, buffer.length);
      return { ok, document: parseDocument(buffer) };
    },
  };
  return Object.freeze(ax);
}

exports.load = load;
exports.KeyEventKind = KeyEventKind;
exports.FocusedFieldStatus = FocusedFieldStatus;
exports.TextBeforeCaretStatus = TextBeforeCaretStatus;
exports.Modifiers = Modifiers;
exports.DECLARATIONS = DECLARATIONS;
exports.SIM_DECLARATIONS = SIM_DECLARATIONS;
