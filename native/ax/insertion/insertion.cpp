// Replacing the selection of the focused element, with a whole-value edit
// for elements that refuse a write of the selected text.
#include <algorithm>

#include "export_frame/export_frame.h"
#include "text/text.h"
#include "korvi_ax.h"

namespace korvi::ax {

bool krSetSelectedText(const std::u16string& text) {
  if (!platform().isProcessTrusted()) return false;
  AxSession ax;
  Element element = krFocusedElement(ax);
  if (!element) return false;
  if (ax.setAttribute(element, "AXSelectedText", Value(text)) == AxError::success) return true;

  // An application that did not answer the write is not asked again.
  AttributeResult valueRead = ax.copyAttribute(element, "AXValue");
  const std::u16string* value = valueRead.ok() ? valueRead.value.as<std::u16string>() : nullptr;
  if (!value) return false;  // an attributed value is not edited this way
  AttributeResult rangeRead = ax.copyAttribute(element, "AXSelectedTextRange");
  const Range* range = rangeRead.ok() ? rangeRead.value.as<Range>() : nullptr;
  if (!range) return false;
  const int64_t size = static_cast<int64_t>(value->size());
  if (range->location < 0 || range->location > size) return false;
  const int64_t replaced = std::max<int64_t>(std::min(range->length, size - range->location), 0);
  std::u16string edited = *value;
  edited.replace(static_cast<size_t>(range->location), static_cast<size_t>(replaced), text);
  if (ax.setAttribute(element, "AXValue", Value(std::move(edited))) != AxError::success) return false;
  // Caret behind the inserted text; the edit stands whatever this answers.
  ax.setAttribute(element, "AXSelectedTextRange",
                 Value(Range{range->location + static_cast<int64_t>(text.size()), 0}));
  return true;
}

}  // namespace korvi::ax

using namespace korvi::ax;

extern "C" {

KR_API bool kr_insert_text(const char* text) {
  return guarded(false, [&] { return text != nullptr && krSetSelectedText(decodeInput(text)); });
}

KR_API bool kr_replace_selection(const char* text) {
  return guarded(false, [&] { return text != nullptr && krSetSelectedText(decodeInput(text)); });
}

}  // extern "C"
