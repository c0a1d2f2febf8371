// The simulated desktop behind the platform layer, as the key monitor and the
// caret code will use it: run loops and event taps on their own threads,
// keyboard layouts, text layout answers, text markers, colours.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <random>
#include <thread>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "export_frame/export_frame.h"
#include "platform/platform.h"
#include "platform/sim/sim_desktop.h"
#include "text/text.h"

using namespace korvi::ax;

namespace {

sim::SimDesktop& desktop() { return sim::simDesktop(); }

void load(const std::string& fixture) {
  std::string error;
  ASSERT_TRUE(desktop().load(fixture, error)) << error;
}

// A monitor-like thread: creates a tap, adds it to its own run loop, runs it.
struct TapThread {
  std::atomic<int> seen{0};
  std::shared_ptr<EventTap> tap;
  std::shared_ptr<RunLoop> loop;
  std::thread thread;
  std::atomic<bool> ready{false};
  std::atomic<bool> created{false};

  void start(uint64_t mask) {
    thread = std::thread([this, mask] {
      Platform& p = platform();
      tap = p.createEventTap(mask, [this](const TapEvent& e) {
        ++seen;
        if (e.type == kEventTapDisabledByTimeout) {
          platform().setEventTapEnabled(tap, true);
          return TapVerdict::pass;
        }
        return e.keyCode == 40 ? TapVerdict::swallow : TapVerdict::pass;
      });
      loop = p.currentRunLoop();
      created = tap && p.addEventTapToRunLoop(tap, loop);
      if (created) p.setEventTapEnabled(tap, true);
      ready = true;
      if (created) p.runCurrentRunLoop();
      if (tap) {
        p.setEventTapEnabled(tap, false);
        p.removeEventTapFromRunLoop(tap, loop);
        p.invalidateEventTap(tap);
      }
    });
    while (!ready) std::this_thread::yield();
  }
  void stop() {
    if (created) {
      platform().stopRunLoop(loop);
      platform().wakeUpRunLoop(loop);
    }
    thread.join();
  }
};

constexpr uint64_t kKeyMask = (1ull << kEventKeyDown) | (1ull << kEventKeyUp);
constexpr auto kWait = std::chrono::milliseconds(2000);

TEST(SimEventTap, DeliversOnTheTapThreadAndReportsTheVerdict) {
  load(R"({})");
  TapThread monitor;
  monitor.start(kKeyMask);
  ASSERT_TRUE(monitor.created);
  EXPECT_EQ(desktop().injectEvent(TapEvent{kEventKeyDown, 40, 0, kFlagCommand}, kWait), 1);
  EXPECT_EQ(desktop().injectEvent(TapEvent{kEventKeyDown, 41, 0, 0}, kWait), 0);
  // Mouse events are not in the mask.
  EXPECT_EQ(desktop().injectEvent(TapEvent{kEventLeftMouseDown, 0, 0, 0}, kWait), -1);
  // The system disables the tap; the callback turns it back on.
  EXPECT_EQ(desktop().reportTapDisabled(true, kWait), 0);
  EXPECT_EQ(desktop().injectEvent(TapEvent{kEventKeyUp, 40, 0, 0}, kWait), 1);
  EXPECT_EQ(monitor.seen, 4);
  monitor.stop();
  EXPECT_EQ(desktop().injectEvent(TapEvent{kEventKeyDown, 40, 0, 0}, kWait), -1);
}

TEST(SimEventTap, RefusedTapOrSourceAndAnEarlyStop) {
  load(R"({"eventTap":{"refuse":true}})");
  EXPECT_EQ(platform().createEventTap(kKeyMask, [](const TapEvent&) { return TapVerdict::pass; }), nullptr);
  load(R"({"eventTap":{"refuseSource":true}})");
  TapThread monitor;
  monitor.start(kKeyMask);
  EXPECT_FALSE(monitor.created);
  monitor.stop();
  // A stop that arrives before the loop runs ends the next run at once.
  load(R"({})");
  std::thread early([] {
    Platform& p = platform();
    p.stopRunLoop(p.currentRunLoop());
    p.runCurrentRunLoop();
  });
  early.join();
}

TEST(SimThreads, OnlyTheInitialThreadIsMain) {
  EXPECT_TRUE(platform().isMainThread());
  bool other = true;
  std::thread([&] { other = platform().isMainThread(); }).join();
  EXPECT_FALSE(other);
}

struct LayoutCase {
  const char* layout;
  uint16_t keyCode;
  std::u16string characters;
};

TEST(SimKeyboard, UsAndFrenchUnshiftedKeys) {
  const LayoutCase cases[] = {{"us", 0, u"a"},   {"fr", 0, u"q"},   {"fr", 12, u"a"},  {"us", 12, u"q"},
                              {"fr", 19, u"é"},  {"us", 24, u"="},  {"fr", 44, u"="},  {"us", 49, u" "},
                              {"fr", 46, u","},  {"us", 83, u"1"},  {"us", 52, u""},   {"fr", 41, u"m"}};
  for (const LayoutCase& c : cases) {
    load(std::string(R"({"keyboardLayout":")") + c.layout + "\"}");
    auto layout = platform().currentKeyboardLayout();
    ASSERT_NE(layout, nullptr);
    uint32_t dead = 0;
    auto chars = platform().translateKey(*layout, c.keyCode, KeyAction::display, 0, platform().keyboardType(), dead, 4);
    ASSERT_TRUE(chars.has_value());
    EXPECT_EQ(*chars, c.characters) << c.layout << " " << c.keyCode;
  }
  load(R"({"keyboardLayout":null})");
  EXPECT_EQ(platform().currentKeyboardLayout(), nullptr);
}

AttributeResult parameterized(const Element& e, const char* name, Value p) {
  return platform().copyParameterizedAttribute(e, name, p);
}

Element focused() {
  Platform& p = platform();
  return *p.copyAttribute(p.systemWideElement(), "AXFocusedUIElement").value.as<Element>();
}

const char* kTwoLines = R"({"trusted":true,"frontmost":1,
  "applications":[{"pid":1,"focused":"f"}],
  "elements":[{"id":"f","text":"ab\ncd","selection":[4,0],"markers":true,"frame":[100,200,300,40],
               "layout":{"charWidth":10,"lineHeight":20,"quirks":QUIRKS}}]})";

std::string withQuirks(const std::string& quirks) {
  std::string fixture = kTwoLines;
  fixture.replace(fixture.find("QUIRKS"), 6, quirks);
  return fixture;
}

TEST(SimTextLayout, AnswersBoundsForRangesAndMarkers) {
  load(withQuirks("[]"));
  Element f = focused();
  auto r = parameterized(f, "AXBoundsForRange", Range{4, 1});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value.as<Rect>(), (Rect{110, 220, 10, 20}));
  EXPECT_EQ(*parameterized(f, "AXBoundsForRange", Range{4, 0}).value.as<Rect>(), (Rect{110, 220, 0, 20}));
  EXPECT_EQ(parameterized(f, "AXBoundsForRange", Range{4, 9}).error, AxError::illegalArgument);
  EXPECT_EQ(parameterized(f, "AXLineForIndex", Number{4, true}).value.as<Number>()->value, 1);
  EXPECT_EQ(*parameterized(f, "AXRangeForLine", Number{0, true}).value.as<Range>(), (Range{0, 3}));

  auto markers = platform().copyAttribute(f, "AXSelectedTextMarkerRange");
  ASSERT_EQ(markers.value.kind(), ValueKind::textMarkerRange);
  const TextMarker start = markers.value.as<TextMarkerRange>()->start;
  auto previous = parameterized(f, "AXPreviousTextMarkerForTextMarker", start);
  ASSERT_EQ(previous.value.kind(), ValueKind::textMarker);
  auto text = parameterized(f, "AXStringForTextMarkerRange", TextMarkerRange{*previous.value.as<TextMarker>(), start});
  EXPECT_EQ(*text.value.as<std::u16string>(), u"c");
  auto bounds = parameterized(f, "AXBoundsForTextMarkerRange", TextMarkerRange{*previous.value.as<TextMarker>(), start});
  EXPECT_EQ(*bounds.value.as<Rect>(), (Rect{100, 220, 10, 20}));
}

TEST(SimTextLayout, FaultyAnswersOnDemand) {
  load(withQuirks(R"(["emptyRangeOneLineUp","lineBreakSpansLines"])"));
  Element f = focused();
  EXPECT_EQ(parameterized(f, "AXBoundsForRange", Range{3, 0}).value.as<Rect>()->y, 200);  // one line too high
  EXPECT_EQ(*parameterized(f, "AXBoundsForRange", Range{2, 1}).value.as<Rect>(), (Rect{100, 200, 20, 40}));
  load(withQuirks(R"(["zeroOrigin","noRangeBounds"])"));
  f = focused();
  EXPECT_EQ(parameterized(f, "AXBoundsForRange", Range{0, 1}).error, AxError::parameterizedAttributeUnsupported);
  auto markers = platform().copyAttribute(f, "AXSelectedTextMarkerRange");
  auto bounds = parameterized(f, "AXBoundsForTextMarkerRange", markers.value);
  EXPECT_EQ(bounds.value.as<Rect>()->x, 0);
  EXPECT_EQ(bounds.value.as<Rect>()->y, 0);
}

TEST(SimElements, ElementsOfAnEarlierFixtureAreInvalid) {
  load(withQuirks("[]"));
  Element f = focused();
  load(withQuirks("[]"));
  EXPECT_EQ(platform().copyAttribute(f, "AXValue").error, AxError::invalidElement);
  EXPECT_TRUE(platform().copyAttribute(focused(), "AXValue").ok());
}

TEST(SimElements, TheSystemWideTimeOutIsEveryElementsDefault) {
  // An application that never answers: each request waits out the element's
  // own time-out, else the one set on the system-wide element, else 6 s.
  load(R"({"trusted":true,"frontmost":1,"applications":[{"pid":1,"focused":"f","responds":false}],
           "elements":[{"id":"f","pid":1,"role":"AXTextArea"}]})");
  Platform& p = platform();
  auto clock = [] { return nlohmann::json::parse(desktop().dump())["clockMs"].get<int64_t>(); };
  const Element f = focused();
  EXPECT_EQ(p.copyAttribute(f, "AXRole").error, AxError::cannotComplete);
  EXPECT_EQ(clock(), 6000);
  ASSERT_EQ(p.setMessagingTimeout(p.systemWideElement(), 1.5f), AxError::success);
  p.copyAttribute(f, "AXRole");
  EXPECT_EQ(clock(), 7500);
  ASSERT_EQ(p.setMessagingTimeout(f, 0.25f), AxError::success);
  p.copyAttribute(f, "AXRole");
  EXPECT_EQ(clock(), 7750);
  ASSERT_EQ(p.setMessagingTimeout(p.systemWideElement(), 0), AxError::success);
  p.copyAttribute(focused(), "AXRole");
  EXPECT_EQ(clock(), 13750);
  // A new desktop starts from the default.
  p.setMessagingTimeout(p.systemWideElement(), 1);
  load(R"({"trusted":true,"frontmost":1,"applications":[{"pid":1,"focused":"f","responds":false}],
           "elements":[{"id":"f","pid":1}]})");
  p.copyAttribute(focused(), "AXRole");
  EXPECT_EQ(clock(), 6000);
}

TEST(SimKeyboard, PasswordFieldsRefuseTheCopyCommand) {
  for (const char* secure : {R"("subrole":"AXSecureTextField")", R"("role":"AXSecureTextFieldCustom")", R"("role":"AXTextField")"}) {
    SCOPED_TRACE(secure);
    load(std::string(R"({"trusted":true,"frontmost":1,"applications":[{"pid":1,"focused":"f"}],
                        "elements":[{"id":"f","pid":1,"text":"hunter2","selection":[0,7],)") + secure + "}]}");
    Platform& p = platform();
    for (bool down : {true, false}) {
      auto event = p.createKeyboardEvent(EventSourceState::hidSystem, 8, down);
      ASSERT_TRUE(event);
      event->flags = kFlagCommand;
      p.postKeyboardEvent(EventTapLocation::hid, *event);
    }
    const bool plain = std::string(secure) == R"("role":"AXTextField")";
    EXPECT_EQ(p.pasteboardString(), plain ? std::optional<std::string>("hunter2") : std::nullopt);
  }
}

TEST(SimColors, ConvertsToSRGB) {
  auto red = platform().colorInSRGB(Color{"sRGB", {1, 0, 0}});
  EXPECT_EQ(*red, (std::vector<double>{1, 0, 0, 1}));
  EXPECT_EQ(*platform().colorInSRGB(Color{"gray", {0.5, 0.3}}), (std::vector<double>{0.5, 0.5, 0.5, 0.3}));
  auto p3 = platform().colorInSRGB(Color{"displayP3", {1, 0, 0, 1}});
  ASSERT_TRUE(p3.has_value());
  EXPECT_GT((*p3)[0], 1.0);  // P3 red lies outside sRGB
  EXPECT_LT((*p3)[1], 0.0);
  EXPECT_FALSE(platform().colorInSRGB(Color{"pattern", {1}}).has_value());
}

TEST(Text, CutsUtf8AtCharactersAndCountsClusters) {
  EXPECT_EQ(utf8CutAtCharacter("Caf\xC3\xA9", 4), 3u);
  EXPECT_EQ(utf8CutAtCharacter("Caf\xC3\xA9", 5), 5u);
  EXPECT_EQ(utf8CutAtCharacter("\xF0\x9F\x98\x80", 3), 0u);
  EXPECT_EQ(characterBoundaries(u"e\u0301x\U0001F1EB\U0001F1F7"), (std::vector<int32_t>{0, 2, 3, 7}));
  EXPECT_EQ(decodeInput("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(toUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

// The ASCII shortcut of the cluster walk gives what ICU alone gives.
std::vector<int32_t> icuBoundaries(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString u(text.data(), static_cast<int32_t>(text.size()));
  it->setText(u);
  std::vector<int32_t> out{0};
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) out.push_back(b);
  return out;
}

TEST(Text, ClusterWalkMatchesIcu) {
  const std::u16string cases[] = {
      u"", u"a", u"ab\r\ncd\r", u"\r\n\r\n\n\r", u"e\u0301a\u0308\u0308b", u"1\uFE0F\u20E3#\uFE0F\u20E3x",
      u"a\U0001F1EB\U0001F1F7\U0001F1E9b", u"x\U0001F469\u200D\U0001F4BB!", u"\u1100\u1161\u11A8k",
      u"a\u0915\u094D\u0937b", u"a\u200Db", u"\xE9t\xE9 d\xE9j\xE0", u"a\u0600b", std::u16string(1, u'\xD800') + u"a",
      u"\t\u0300 \u0301~\u20DD", u"\u00C7a ira o\u00F9 \u00E9t\u00E9\u0301 \u0153uvre", u"\uAC00\u11A8\uAC01\u1161",
      u"\u0E01\u0E33\u0E34", u"\u2764\uFE0F\u200D\U0001F525\u00E9", u"\U0001F44D\U0001F3FD\u00E0"};
  for (const std::u16string& text : cases) {
    std::vector<int32_t> expected = icuBoundaries(text);
    EXPECT_EQ(characterBoundaries(text), expected) << toUtf8(text);
    EXPECT_EQ(characterCount(text), static_cast<int64_t>(expected.size()) - 1) << toUtf8(text);
    for (size_t n = 0; n < expected.size(); ++n) {
      EXPECT_EQ(characterPrefixLength(text, static_cast<int64_t>(n)), static_cast<size_t>(expected[n]));
    }
    EXPECT_EQ(characterPrefixLength(text, 1000), text.size());
  }
}

// Texts where ICU reads long stretches, hands back after a run of plain
// characters, and takes over again; every boundary, count and indexed prefix
// must be ICU's own. Pieces are drawn with a fixed seed.
TEST(Text, OnePassMatchesIcuOnMixedTexts) {
  const std::u16string pieces[] = {
      u"a", u"bcdefghijklmnop ", u"\r\n", u"\r", u"\n", u"e\u0301", u"\u0301", u"\u200D",
      u"\U0001F468\u200D\U0001F469\u200D\U0001F467", u"\U0001F1EB", u"\U0001F1F7\U0001F1E9",
      u"\U0001F44D\U0001F3FD", u"\u2764\uFE0F", u"\u0928\u092E\u0938\u094D\u0924\u0947", u"\u0915\u094D",
      u"\u1100\u1161\u11A8", u"\uAC00", u"\u0600", u"\u0E33", std::u16string(1, u'\xD800'),
      std::u16string(1, u'\xDC00'), u"\u4ECA\u5929", u"\u00E9t\u00E9 ", u"\U0001F600", u"12345678901234567890"};
  std::mt19937 random(12);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 300; ++round) {
    std::u16string text;
    const int count = 1 + round % 40;
    for (int i = 0; i < count; ++i) text += pieces[pick(random)];
    const std::vector<int32_t> expected = icuBoundaries(text);
    ASSERT_EQ(characterBoundaries(text), expected) << toUtf8(text);
    const CharacterIndex index = indexCharacters(text);
    ASSERT_EQ(index.count, static_cast<int64_t>(expected.size()) - 1);
    for (size_t n = 0; n < expected.size(); ++n) {
      ASSERT_EQ(characterPrefixLength(text, index, static_cast<int64_t>(n)), static_cast<size_t>(expected[n]))
          << toUtf8(text) << " n=" << n;
    }
  }
}

// Prefixes far into long texts come from the index's checkpoints, in plain
// text and in text ICU reads from end to end.
TEST(Text, IndexedPrefixesOfLongTexts) {
  const std::u16string units[] = {u"lorem ipsum ", u"\u0928\u092E\u0938\u094D\u0924\u0947, ",
                                  u"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA ", u"Tie\u0302\u0301ng "};
  for (const std::u16string& unit : units) {
    std::u16string text;
    while (text.size() < 20000) text += unit;
    const std::vector<int32_t> expected = icuBoundaries(text);
    const CharacterIndex index = indexCharacters(text);
    ASSERT_EQ(index.count, static_cast<int64_t>(expected.size()) - 1) << toUtf8(unit);
    EXPECT_EQ(index.checkpoints.size(), static_cast<size_t>(index.count / CharacterIndex::kStride) + 1);
    for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{255}, int64_t{256}, int64_t{257}, index.count / 2,
                      index.count - 1, index.count, index.count + 5}) {
      const size_t want = n >= index.count ? text.size() : static_cast<size_t>(expected[static_cast<size_t>(n)]);
      EXPECT_EQ(characterPrefixLength(text, index, n), want) << toUtf8(unit) << " n=" << n;
      EXPECT_EQ(characterPrefixLength(text, n), want) << toUtf8(unit) << " n=" << n;
    }
    EXPECT_EQ(characterCount(text), index.count);
  }
}

TEST(Text, JsonLengthIsTheSerialisedLength) {
  std::u16string every;
  for (char16_t c = 0; c < 0x80; ++c) every.push_back(c);
  const std::u16string cases[] = {every, u"\u00E9\u2028\u2029\uFFFF\U0001F600", std::u16string(1, u'\xDC00'),
                                  u"\"quoted\" \\ back/slash"};
  for (const std::u16string& text : cases) {
    EXPECT_EQ(jsonStringLength(text), serialize(nlohmann::json(toUtf8(text))).size()) << toUtf8(text);
  }
}

}  // namespace
