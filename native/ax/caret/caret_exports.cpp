// The caret and focus exports. Until they are built they answer as if
// nothing could be read: false or 0, with the buffer untouched.
#include "korvi_ax.h"

extern "C" {

KR_API bool kr_copy_caret_bounds_json(char*, int32_t) { return false; }
KR_API int32_t kr_copy_focused_field_json(char*, int32_t, int32_t) { return 0; }
KR_API int32_t kr_copy_text_before_caret(char*, int32_t, int32_t) { return 0; }
KR_API bool kr_copy_focus_context_json(char*, int32_t, int32_t, int32_t) { return false; }
KR_API bool kr_copy_caret_preview_json(char*, int32_t) { return false; }
KR_API bool kr_copy_caret_preview_for_pid_json(int32_t, char*, int32_t) { return false; }

}  // extern "C"
