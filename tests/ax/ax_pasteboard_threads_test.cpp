// The pasteboard exports called from several host threads at once: each runs
// whole under the library's one lock, and however they interleave the user's
// contents are what the pasteboard holds in the end.
#include <thread>
#include <vector>

#include "ax_test_support.h"

using namespace axtest;

namespace {

TEST(PasteboardThreads, TheUsersContentsComeBackWhateverTheInterleaving) {
  const Json user = Json::array({Json::array({{{"type", "public.utf8-plain-text"}, {"text", "user text"}},
                                              {{"type", "public.html"}, {"text", "<i>user text</i>"}}}),
                                 Json::array({{{"type", "public.png"}, {"hex", "89504e47"}}})});
  load(copyDesktop(user, {{"pastes", false}}, 41));

  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  threads.emplace_back([] {
    for (int i = 0; i < kRounds; ++i) kr_pasteboard_restore(kr_paste_text_begin("begun"));
  });
  threads.emplace_back([] {
    for (int i = 0; i < kRounds; ++i) kr_paste_text("pasted");
  });
  threads.emplace_back([] {
    for (int i = 0; i < kRounds; ++i) {
      kr_pasteboard_save();
      kr_pasteboard_restore(kr_pasteboard_mark());
    }
  });
  threads.emplace_back([] {
    char buffer[64];
    for (int i = 0; i < kRounds; ++i) {
      // Whenever it runs, the copy command copies the selection.
      if (kr_copy_selection_text(buffer, sizeof buffer)) {
        EXPECT_STREQ(buffer, "this");
      }
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(pasteboardItems(), user);
  // Nothing is left held: a restore of the current count has nothing to do.
  EXPECT_FALSE(kr_pasteboard_restore(kr_pasteboard_change_count()));
}

}  // namespace
