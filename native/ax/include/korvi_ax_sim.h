#ifndef KORVI_AX_SIM_H
#define KORVI_AX_SIM_H
/*
 * Test support of libKorviAX: drives the simulated desktop the library runs
 * against on this platform (fixture format: docs/ax-sim.md). Tests and host
 * developers use these; the host application never does.
 */
#include "korvi_ax.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces the whole desktop with the fixture (JSON text, or a file path).
 * False on a bad fixture, with the desktop unchanged (see krsim_last_error). */
KR_API bool krsim_load(const char* fixture_json);
KR_API bool krsim_load_file(const char* path);

/* Puts items on the pasteboard as another application would: the change
 * count grows. items_json is an array of items in the fixture's form. */
KR_API bool krsim_set_pasteboard(const char* items_json);

/* Grants or withdraws accessibility trust. */
KR_API void krsim_set_trusted(bool trusted);

/* Delivers an input event to the installed event tap through its run loop and
 * waits for the callback: 1 swallowed, 0 passed on, -1 no enabled tap wants
 * this event type, -2 the tap's thread did not answer within 2 seconds. */
KR_API int32_t krsim_inject_event(int32_t type, int32_t key_code, int64_t flags, bool autorepeat);

/* Disables the tap as the system does (by time-out, or by user input) and
 * tells its callback; same results as krsim_inject_event. */
KR_API int32_t krsim_report_tap_disabled(bool by_timeout);

/* The desktop's state as compact JSON. Returns its length in bytes (without
 * the NUL); writes it only when the buffer holds it and its NUL. */
KR_API int32_t krsim_dump(char* buffer, int32_t capacity);

/* Why the last load or pasteboard change was refused; same convention. */
KR_API int32_t krsim_last_error(char* buffer, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* KORVI_AX_SIM_H */
