#ifndef KORVI_AX_H
#define KORVI_AX_H
/*
 * libKorviAX: reads and edits the focused text field of the frontmost
 * application, pastes through the pasteboard and restores it, posts
 * keystrokes and watches global shortcuts.
 *
 * Conventions shared by every function (docs/ax.md has the details):
 * - Input text is NUL-terminated UTF-8; invalid sequences are read as U+FFFD.
 *   A null text pointer makes the call fail at once (false, 0, or -1 for
 *   kr_keymon_keycode); kr_keymon_set_bindings reads it as an empty text.
 * - Output text goes into the caller's buffer as UTF-8 plus one NUL; capacity
 *   counts the NUL. A null buffer or a capacity below 2 makes the call fail
 *   with the buffer untouched. JSON documents are written whole or not at all;
 *   plain strings are cut to fit, never inside a character (a cut that leaves
 *   nothing fails the call).
 * - Nothing is allocated for the caller; no call takes or returns ownership.
 * - Calls run on the caller's thread; the host calls them from one thread at
 *   a time (the key monitor's functions, and the pasteboard functions, which
 *   share one lock, may be called from any thread).
 * - An application that does not answer costs a call one messaging time-out.
 */
#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KR_API __attribute__((visibility("default")))
#else
#define KR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Accessibility trust. */
KR_API bool kr_ax_trusted(void);
KR_API bool kr_ax_request(void);

/* Selection. */
KR_API bool kr_copy_selection_json(char* buffer, int32_t capacity);
KR_API bool kr_copy_selection_text(char* buffer, int32_t capacity);
KR_API int32_t kr_selection_length(void);

/* Insertion. */
KR_API bool kr_insert_text(const char* text);
KR_API bool kr_replace_selection(const char* text);

/* Keystrokes and pasteboard. */
KR_API bool kr_post_paste(void);
KR_API bool kr_post_backspaces(int32_t count);
KR_API bool kr_pasteboard_save(void);
KR_API int32_t kr_pasteboard_mark(void);
KR_API int32_t kr_pasteboard_change_count(void);
KR_API bool kr_pasteboard_restore(int32_t change_count);
KR_API int32_t kr_paste_text_begin(const char* text);
KR_API bool kr_paste_text(const char* text);

/* Frontmost application. */
KR_API bool kr_frontmost_bundle_id(char* buffer, int32_t capacity);
KR_API bool kr_frontmost_app_name(char* buffer, int32_t capacity);
KR_API bool kr_activate_bundle(const char* bundle_id);

/* Global key monitor. */
KR_API bool kr_keymon_start(void);
KR_API void kr_keymon_stop(void);
KR_API bool kr_keymon_running(void);
KR_API void kr_keymon_set_capture(bool enabled);
KR_API int32_t kr_keymon_drain(int32_t* buffer, int32_t capacity);
KR_API int32_t kr_keymon_set_bindings(const char* bindings);
KR_API int32_t kr_keymon_keycode(const char* key);

/* Caret and focus. */
KR_API bool kr_copy_caret_bounds_json(char* buffer, int32_t capacity);
KR_API int32_t kr_copy_focused_field_json(char* buffer, int32_t capacity, int32_t max_length);
KR_API int32_t kr_copy_text_before_caret(char* buffer, int32_t capacity, int32_t max_count);
KR_API bool kr_copy_focus_context_json(char* buffer, int32_t capacity, int32_t before, int32_t after);
KR_API bool kr_copy_caret_preview_json(char* buffer, int32_t capacity);
KR_API bool kr_copy_caret_preview_for_pid_json(int32_t pid, char* buffer, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* KORVI_AX_H */
