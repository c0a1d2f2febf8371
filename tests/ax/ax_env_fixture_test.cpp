// The desktop named by KORVI_AX_SIM is there from the first call (CTest sets
// it to fixtures/notes.json for this test).
#include "ax_test_support.h"

using namespace axtest;

namespace {

TEST(EnvironmentFixture, LoadedAtFirstUse) {
  Buffer buffer(256);
  ASSERT_TRUE(kr_copy_selection_json(buffer.data(), buffer.capacity()));
  EXPECT_EQ(Json::parse(buffer.text())["text"], "le");
  EXPECT_EQ(kr_selection_length(), 2);
  EXPECT_EQ(pasteboardItems(), Json::array({plainItem("user text")}));
}

}  // namespace
