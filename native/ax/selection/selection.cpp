// Reading the selection: through the accessibility interface (four ways, in
// order), as a length, and through a copy command and the pasteboard.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "export_frame/export_frame.h"
#include "pasteboard/pasteboard.h"
#include "selection/selection.h"
#include "common/graphemes.h"
#include "text/text.h"
#include "korvi_ax.h"

namespace korvi::ax {

namespace {

constexpr size_t kDocumentLimit = 65535;
constexpr uint16_t kKeyC = 8;
constexpr auto kCopyKeyHold = std::chrono::milliseconds(120);
constexpr auto kCopyPollInterval = std::chrono::milliseconds(60);
constexpr int kCopyPolls = 12;

bool debugEnabled() {
  static const bool enabled = [] {
    const char* flag = std::getenv("KORVI_AX_DEBUG");
    return flag != nullptr && std::string_view(flag) == "1";
  }();
  return enabled;
}

// "[kr-ax] role=..." on standard error: what the element answers, for
// telling apart applications that expose their selection differently.
void writeDiagnostics(AxSession& ax, const Element& element) {
  AttributeResult role = ax.copyAttribute(element, "AXRole");
  AttributeResult value = ax.copyAttribute(element, "AXValue");
  AttributeResult range = ax.copyAttribute(element, "AXSelectedTextRange");
  AttributeResult selected = ax.copyAttribute(element, "AXSelectedText");
  auto stringOf = [](const AttributeResult& r) -> const std::u16string* {
    return r.ok() ? r.value.as<std::u16string>() : nullptr;
  };
  const std::u16string* roleText = stringOf(role);
  const std::u16string* valueText = stringOf(value);
  const std::u16string* selectedText = stringOf(selected);
  std::string line = "[kr-ax] role=" + std::to_string(static_cast<int32_t>(role.error)) + ":" +
                     (roleText ? toUtf8(*roleText) : std::string("-")) +
                     " value=" + std::to_string(static_cast<int32_t>(value.error)) + ":" +
                     std::to_string(valueText ? graphemeCount(*valueText) : -1) +
                     " range=" + std::to_string(static_cast<int32_t>(range.error)) + ":" +
                     (range.ok() && range.value.kind() == ValueKind::range ? "true" : "false") +
                     " selected=" + std::to_string(static_cast<int32_t>(selected.error)) + ":" +
                     std::to_string(selectedText ? graphemeCount(*selectedText) : -1) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The text of a successful read, moved out of it.
std::optional<std::u16string> nonEmptyText(AttributeResult&& read) {
  if (!read.ok()) return std::nullopt;
  std::u16string* text = std::get_if<std::u16string>(&read.value.data);
  if (auto* attributed = std::get_if<AttributedString>(&read.value.data)) text = &attributed->text;
  if (!text || text->empty()) return std::nullopt;
  return std::move(*text);
}

Json selectionDocument(bool trusted, const std::string& text, const AppInfo& app) {
  return Json{{"trusted", trusted}, {"text", text}, {"appName", app.name}, {"bundleId", app.bundleId}, {"pid", app.pid}};
}

}  // namespace

std::u16string krReadSelection(AxSession& ax, const Element& element) {
  if (debugEnabled()) writeDiagnostics(ax, element);
  // Password fields never give their text, whatever they answer.
  if (isSecureElement(ax, element)) return u"";

  if (auto text = nonEmptyText(ax.copyAttribute(element, "AXSelectedText"))) return *text;

  AttributeResult markers = ax.copyAttribute(element, "AXSelectedTextMarkerRange");
  if (markers.ok() && markers.value.kind() == ValueKind::textMarkerRange) {
    if (auto text = nonEmptyText(ax.copyParameterizedAttribute(element, "AXStringForTextMarkerRange", markers.value))) {
      return *text;
    }
    if (auto text = nonEmptyText(
            ax.copyParameterizedAttribute(element, "AXAttributedStringForTextMarkerRange", markers.value))) {
      return *text;
    }
  }

  auto value = readText(ax, element, "AXValue");
  if (!value) return u"";
  AttributeResult rangeRead = ax.copyAttribute(element, "AXSelectedTextRange");
  const Range* range = rangeRead.ok() ? rangeRead.value.as<Range>() : nullptr;
  if (!range) return u"";
  int64_t size = static_cast<int64_t>(value->size());
  if (range->location < 0 || range->length < 0 || range->location > size) return u"";
  int64_t length = std::min(range->length, size - range->location);
  return value->substr(static_cast<size_t>(range->location), static_cast<size_t>(length));
}

SelectionDocument readSelectionDocument(int32_t capacity) {
  Platform& p = platform();
  SelectionDocument result;
  result.trusted = p.isProcessTrusted();
  AppInfo app = krFrontmostAppInfo();
  std::u16string text;
  if (result.trusted) {
    AxSession ax;
    if (Element element = krFocusedElement(ax)) {
      text = krReadSelection(ax, element);
      // An application that did not answer has no selection to report.
      result.found = !ax.gaveUpOn(element);
    }
  }
  // Shrink the text by characters until the document fits (the factor 0.9
  // leaves room for escapes, so a few rounds do). Lengths are counted on the
  // UTF-16 text; only a document that fits is serialised. The text's
  // characters are counted in one pass, whose index then gives every prefix.
  const size_t limit = static_cast<size_t>(std::min<int64_t>(capacity, kDocumentLimit + 1)) - 1;
  Json document = selectionDocument(result.trusted, "", app);
  const size_t emptyTextLength = serialize(document).size() - 2;
  const std::u16string_view whole = text;
  std::u16string_view current = whole;
  size_t length = emptyTextLength + jsonStringLength(current);
  std::optional<GraphemeIndex> index;
  int64_t count = 0;
  for (;;) {
    if (length <= limit) {
      document["text"] = toUtf8(current);
      result.document = serialize(document);
      if (result.document.size() <= limit) break;
      length = result.document.size();
    }
    if (current.empty()) return result;  // does not fit even without text
    if (!index) {
      index = indexGraphemes(whole);
      count = index->count;
    }
    double scaled = static_cast<double>(limit) / static_cast<double>(std::max<size_t>(length, 1)) *
                    static_cast<double>(count) * 0.9;
    int64_t n = static_cast<int64_t>(scaled);
    if (n >= count) n = count - 1;
    if (n < 0) n = 0;
    current = whole.substr(0, graphemePrefixLength(whole, *index, n));
    count = n;
    length = emptyTextLength + jsonStringLength(current);
  }
  result.fits = true;
  return result;
}

int32_t selectionLength() {
  if (!platform().isProcessTrusted()) return 0;
  AxSession ax;
  Element element = krFocusedElement(ax);
  if (!element) return 0;
  size_t length = krReadSelection(ax, element).size();
  return static_cast<int32_t>(std::min<size_t>(length, std::numeric_limits<int32_t>::max()));
}

bool copySelectionText(char* buffer, int32_t capacity) {
  Platform& p = platform();
  if (!p.isProcessTrusted() || !bufferUsable(buffer, capacity)) return false;
  {
    // No copy command is ever sent to a password field, nor to an
    // application that does not answer.
    AxSession ax;
    if (Element element = krFocusedElement(ax)) {
      if (isSecureElement(ax, element) || ax.gaveUpOn(element)) return false;
    }
  }
  auto lock = lockPasteboardState();
  // The user's whole pasteboard, to give back once the copy has been read;
  // contents that could not come back are never replaced by a copy.
  std::optional<UserContents> before = readUserContents();
  if (!before) return false;
  const std::optional<std::string> previous = p.pasteboardString();
  const int64_t countBefore = before->snapshot.changeCount;

  auto down = p.createKeyboardEvent(EventSourceState::hidSystem, kKeyC, true);
  auto up = p.createKeyboardEvent(EventSourceState::hidSystem, kKeyC, false);
  if (!down || !up) return false;
  down->flags = kFlagCommand;
  up->flags = kFlagCommand;
  p.postKeyboardEvent(EventTapLocation::hid, *down);
  p.sleepFor(kCopyKeyHold);
  p.postKeyboardEvent(EventTapLocation::hid, *up);

  std::string result;
  bool stopped = false;
  int64_t lastSeenCount = countBefore;
  for (int poll = 0; poll < kCopyPolls && !stopped; ++poll) {
    p.sleepFor(kCopyPollInterval);
    lastSeenCount = p.pasteboardChangeCount();
    std::optional<std::string> now = p.pasteboardString();
    if (!now || now->empty()) continue;
    if (!previous || *now != *previous) stopped = true;
    result = *now;
  }
  // The change count never moved: nothing was copied, and what the
  // pasteboard holds is not the selection. It is left as it is.
  const int64_t countNow = p.pasteboardChangeCount();
  if (countNow == countBefore) return false;
  // Give the user's contents back, unless somebody changed the pasteboard
  // since it was last read.
  if (countNow == lastSeenCount) giveBackUserContents(*before);

  if (result.empty()) return false;
  return krWriteCString(result, buffer, capacity);
}

}  // namespace korvi::ax

using namespace korvi::ax;

extern "C" {

KR_API bool kr_copy_selection_json(char* buffer, int32_t capacity) {
  return guarded(false, [&] {
    if (!bufferUsable(buffer, capacity)) return false;
    SelectionDocument doc = readSelectionDocument(capacity);
    if (!doc.fits) return false;
    bool written = krWriteJSON(doc.document, buffer, capacity);
    return doc.trusted && doc.found && written;
  });
}

KR_API int32_t kr_selection_length(void) {
  return guarded(int32_t{0}, [] { return selectionLength(); });
}

KR_API bool kr_copy_selection_text(char* buffer, int32_t capacity) {
  return guarded(false, [&] { return copySelectionText(buffer, capacity); });
}

}  // extern "C"
