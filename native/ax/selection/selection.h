#pragma once
#include <cstdint>
#include <string>

#include "export_frame/export_frame.h"
#include "platform/platform.h"

namespace korvi::ax {

// The selected text of the element, "" when none can be read (and always for
// password fields).
std::u16string krReadSelection(AxSession& ax, const Element& element);

struct SelectionDocument {
  bool trusted = false;
  bool found = false;  // a focused element was read, and it answered
  bool fits = false;   // the document fits the capacity (and 65,535 bytes)
  std::string document;
};
// The selection document shrunk to fit capacity.
SelectionDocument readSelectionDocument(int32_t capacity);
int32_t selectionLength();
bool copySelectionText(char* buffer, int32_t capacity);

}  // namespace korvi::ax
