// libKorviAX for Node.js and Electron (see README.md, "The Node.js binding").

/** A screen rectangle in points, origin at the top left of the main display. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** kr_copy_selection_json */
export interface SelectionDocument {
  trusted: boolean;
  /** The selected text, cut to whole characters when the document would pass 65,535 bytes. */
  text: string;
  appName: string;
  bundleId: string;
  pid: number;
}

/** kr_copy_caret_bounds_json; the four numbers are 0 when source is "none". */
export interface CaretBoundsDocument extends Rect {
  trusted: boolean;
  appName: string;
  bundleId: string;
  pid: number;
  hasSelection: boolean;
  source: 'caret' | 'selection' | 'element' | 'none';
  role: string;
}

/** kr_copy_focused_field_json */
export interface FocusedFieldDocument {
  pid: number;
  value: string;
}

/** kr_copy_focus_context_json */
export interface FocusContextDocument {
  role: string;
  subrole: string;
  secure: boolean;
  before: string;
  after: string;
  title: string;
  pid: number;
}

/** The style object of a caret preview; colours as "#rrggbb". */
export interface CaretStyle {
  fontSize?: number;
  fontFamily?: string;
  fontName?: string;
  color?: string;
  background?: string;
}

/** kr_copy_caret_preview_json and kr_copy_caret_preview_for_pid_json (docs/ax.md). */
export interface CaretPreviewDocument {
  ok: boolean;
  reason?: 'untrusted' | 'no-focus' | 'secure' | 'no-range' | 'no-caret-rect';
  /** Frontmost form only: the frontmost application's bundle identifier. */
  front?: string;
  /** Only on the first preview of a process. */
  enabled?: 'manual' | 'enhanced' | 'none';
  pid?: number;
  bundleId?: string;
  role?: string;
  subrole?: string;
  secure?: boolean;
  field?: Rect | null;
  visible?: Rect | null;
  window?: Rect | null;
  editable?: boolean;
  empty?: boolean;
  placeholder?: boolean;
  hasSelection?: boolean;
  location?: number;
  /** -1 when unknown. */
  total?: number;
  style?: CaretStyle;
  caret?: Rect;
  caretSource?: 'before' | 'after' | 'range' | 'range-fixed' | 'marker' | 'marker-newline';
  selection?: Rect | null;
  lineStartX?: number;
  textAfter?: boolean;
  charBefore?: string;
}

/** A result that comes with a document even when it is false (for instance without trust). */
export interface DocumentResult<T> {
  /** The function's own result. */
  ok: boolean;
  /** The document it wrote, parsed; null when it wrote none. */
  document: T | null;
}

/** Queue entry kinds of the key monitor. */
export declare const KeyEventKind: Readonly<{ DOWN: 1; UP: 2; INTERRUPTED: 3; MODIFIER_TAP: 4 }>;
/** Results of kr_copy_focused_field_json. */
export declare const FocusedFieldStatus: Readonly<{ WRITTEN: 1; NONE: 0; SECURE: -2; TOO_LONG: -3 }>;
/** Results of kr_copy_text_before_caret. */
export declare const TextBeforeCaretStatus: Readonly<{ WRITTEN: 1; NONE: 0; SELECTION: -1 }>;
/** Bits of a key chord's modifier set. */
export declare const Modifiers: Readonly<{ COMMAND: 1; CONTROL: 2; OPTION: 4; SHIFT: 8 }>;
/** The C declarations of the 31 functions, as koffi reads them. */
export declare const DECLARATIONS: readonly string[];
/** The C declarations of the simulated desktop's functions. */
export declare const SIM_DECLARATIONS: readonly string[];

/**
 * A drained key-monitor entry: kind 1 down, 2 up, 3 interrupted (value: the
 * binding's id), 4 lone modifier tap in capture mode (value: its key code).
 */
export interface KeyEvent {
  kind: 1 | 2 | 3 | 4;
  value: number;
}

/** One binding; written into the binding text as "id:k:keyCode:mods" or "id:m:keyCode:0". */
export interface KeyBinding {
  /** 1 to 8388606. */
  id: number;
  /** 0 to 255; a modifier key (54 to 56, 58 to 63) for a modifier-only binding. */
  keyCode: number;
  /** Exact modifier set of a chord, 0 to 15 (Modifiers); ignored for a modifier-only binding. */
  mods?: number;
  /** A shortcut made of one modifier key pressed alone. */
  modifierOnly?: boolean;
}

/** A C output buffer: a Buffer, or null (the C function then fails). */
type OutBuffer = Buffer | Uint8Array | null;
/** C input text: a string (as UTF-8), raw bytes ending with a NUL, or null. */
type InText = string | Buffer | Uint8Array | null;

/** The C functions, called as declared: the caller owns buffers and capacities. */
export interface RawFunctions {
  kr_ax_trusted(): boolean;
  kr_ax_request(): boolean;
  kr_copy_selection_json(buffer: OutBuffer, capacity: number): boolean;
  kr_copy_selection_text(buffer: OutBuffer, capacity: number): boolean;
  kr_selection_length(): number;
  kr_insert_text(text: InText): boolean;
  kr_replace_selection(text: InText): boolean;
  kr_post_paste(): boolean;
  kr_post_backspaces(count: number): boolean;
  kr_pasteboard_save(): boolean;
  kr_pasteboard_mark(): number;
  kr_pasteboard_change_count(): number;
  kr_pasteboard_restore(changeCount: number): boolean;
  kr_paste_text_begin(text: InText): number;
  kr_paste_text(text: InText): boolean;
  kr_frontmost_bundle_id(buffer: OutBuffer, capacity: number): boolean;
  kr_frontmost_app_name(buffer: OutBuffer, capacity: number): boolean;
  kr_activate_bundle(bundleId: InText): boolean;
  kr_keymon_start(): boolean;
  kr_keymon_stop(): void;
  kr_keymon_running(): boolean;
  kr_keymon_set_capture(enabled: boolean): void;
  kr_keymon_drain(buffer: Int32Array | null, capacity: number): number;
  kr_keymon_set_bindings(bindings: InText): number;
  kr_keymon_keycode(key: InText): number;
  kr_copy_caret_bounds_json(buffer: OutBuffer, capacity: number): boolean;
  kr_copy_focused_field_json(buffer: OutBuffer, capacity: number, maxLength: number): number;
  kr_copy_text_before_caret(buffer: OutBuffer, capacity: number, maxCount: number): number;
  kr_copy_focus_context_json(buffer: OutBuffer, capacity: number, before: number, after: number): boolean;
  kr_copy_caret_preview_json(buffer: OutBuffer, capacity: number): boolean;
  kr_copy_caret_preview_for_pid_json(pid: number, buffer: OutBuffer, capacity: number): boolean;
  // The simulated desktop's functions, present when the library exports them.
  krsim_load?(fixtureJson: InText): boolean;
  krsim_load_file?(path: InText): boolean;
  krsim_set_pasteboard?(itemsJson: InText): boolean;
  krsim_set_trusted?(trusted: boolean): void;
  krsim_inject_event?(type: number, keyCode: number, flags: number | bigint, autorepeat: boolean): number;
  krsim_report_tap_disabled?(byTimeout: boolean): number;
  krsim_dump?(buffer: OutBuffer, capacity: number): number;
  krsim_last_error?(buffer: OutBuffer, capacity: number): number;
}

/** The simulated desktop (docs/ax-sim.md), for tests and host developers. */
export interface SimulatedDesktop {
  /** Replaces the desktop with a fixture (an object, or its JSON text); false when refused. */
  load(fixture: object | string): boolean;
  loadFile(path: string): boolean;
  /** Puts items on the pasteboard as another application would. */
  setPasteboard(items: object[] | string): boolean;
  setTrusted(trusted: boolean): void;
  /** 1 swallowed, 0 passed on, -1 no enabled tap wants it, -2 the tap's thread did not answer. */
  injectEvent(type: number, keyCode: number, flags?: number | bigint, autorepeat?: boolean): number;
  reportTapDisabled(byTimeout: boolean): number;
  /** The desktop's state. */
  dump(): any;
  /** Why the last load or pasteboard change was refused. */
  lastError(): string;
}

/**
 * The library, loaded. Every function is one C function of korvi_ax.h
 * (kr_copy_selection_json is copySelectionJson) and runs on the calling
 * thread. Text arguments must be strings without U+0000; integer arguments
 * must fit a signed 32-bit integer (TypeError or RangeError otherwise).
 */
export interface KorviAX {
  /** The path the library was loaded from (as given to the loader). */
  readonly path: string;
  /** The C functions as declared, for callers that manage buffers themselves. */
  readonly raw: Readonly<RawFunctions>;
  /** The simulated desktop, or null when the library does not export it. */
  readonly sim: SimulatedDesktop | null;

  axTrusted(): boolean;
  /** Also asks the system to show its accessibility permission prompt. */
  axRequest(): boolean;

  /** The selection as a document (written also without trust, with trusted false). */
  copySelectionJson(capacity?: number): DocumentResult<SelectionDocument>;
  /** The selection through a synthetic copy; null on failure. Default capacity 1 MiB (longer text is cut). */
  copySelectionText(capacity?: number): string | null;
  /** In UTF-16 code units. */
  selectionLength(): number;

  insertText(text: string): boolean;
  replaceSelection(text: string): boolean;

  postPaste(): boolean;
  /** 1 to 2000 presses. */
  postBackspaces(count: number): boolean;
  pasteboardSave(): boolean;
  pasteboardMark(): number;
  pasteboardChangeCount(): number;
  pasteboardRestore(changeCount: number): boolean;
  /** The change count to restore with, or 0. */
  pasteTextBegin(text: string): number;
  pasteText(text: string): boolean;

  /** null when there is none. */
  frontmostBundleId(): string | null;
  /** null when there is none. */
  frontmostAppName(): string | null;
  activateBundle(bundleId: string): boolean;

  keymonStart(): boolean;
  keymonStop(): void;
  keymonRunning(): boolean;
  keymonSetCapture(enabled: boolean): void;
  /** Queued events, oldest first, at most `capacity` of them (default 512, the whole queue). */
  keymonDrain(capacity?: number): KeyEvent[];
  /** A binding text, a list of bindings, or null for none; returns how many were installed. */
  keymonSetBindings(bindings: string | readonly KeyBinding[] | null): number;
  /** Key code of a key name ("space", "f5") or one character, or -1. */
  keymonKeycode(key: string): number;

  copyCaretBoundsJson(capacity?: number): DocumentResult<CaretBoundsDocument>;
  /** status 1 written, 0 nothing, -2 password field, -3 longer than maxLength. */
  copyFocusedFieldJson(maxLength: number): { status: 1 | 0 | -2 | -3; document: FocusedFieldDocument | null };
  /** status 1 written, 0 nothing, -1 text is selected. */
  copyTextBeforeCaret(maxCount: number): { status: 1 | 0 | -1; text: string | null };
  /** null on failure. */
  copyFocusContextJson(before: number, after: number, capacity?: number): FocusContextDocument | null;
  /** document null when it did not fit the capacity (default 64 KiB). */
  copyCaretPreviewJson(capacity?: number): DocumentResult<CaretPreviewDocument>;
  /** A pid below 1 means the frontmost application. */
  copyCaretPreviewForPidJson(pid: number, capacity?: number): DocumentResult<CaretPreviewDocument>;
}

/** Loads the library from `path`, else KORVI_AX_LIBRARY, else libKorviAX.so.1 from the system's search path. */
export declare function load(path?: string): KorviAX;
