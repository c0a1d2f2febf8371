// The diagnostics line of the selection reader (KORVI_AX_DEBUG=1 is set for
// this test by CTest).
#include "ax_test_support.h"

using namespace axtest;

namespace {

// Starts capturing stderr before the read and returns only what that one selection read printed;
// the JSON written to the buffer is thrown away.
std::string selectionWithDiagnostics() {
  testing::internal::CaptureStderr();
  Buffer buffer(512);
  kr_copy_selection_json(buffer.data(), buffer.capacity());
  return testing::internal::GetCapturedStderr();
}

TEST(Diagnostics, OneLinePerReadWithCodesAndCounts) {
  load(desktopWith({{"role", "AXTextArea"}, {"text", "e\xCC\x81t\xC3\xA9 ok"}, {"selection", {0, 3}}}));
  // Each field of the line is code:result. The first element reads cleanly, so every code is 0.
  EXPECT_EQ(selectionWithDiagnostics(), "[kr-ax] role=0:AXTextArea value=0:6 range=0:true selected=0:2\n");

  // Role and selected-text reads fail with the given codes, and AXValue is a number rather than
  // text. The failures show as "-", -1 or false next to their codes.
  load(desktopWith({{"errors", {{"AXRole", -25205}, {"AXSelectedText", -25212}}},
                    {"attributes", {{"AXValue", 3}}}}));
  EXPECT_EQ(selectionWithDiagnostics(),
            "[kr-ax] role=-25205:- value=0:-1 range=-25205:false selected=-25212:-1\n");
}

TEST(Diagnostics, NothingWithoutAFocusedElement) {
  // Trusted but with no focused element: the reader prints nothing, not even an empty line.
  load({{"trusted", true}});
  EXPECT_EQ(selectionWithDiagnostics(), "");
}

}  // namespace
