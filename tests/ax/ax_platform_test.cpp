// The simulated desktop behind the platform layer, as the key monitor and the
// caret code will use it: run loops and event taps on their own threads,
// keyboard layouts, text layout answers, text markers, colours.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>


#include "export_frame/export_frame.h"
#include "platform/platform.h"
#include "platform/sim/sim_desktop.h"
#include "text/text.h"

using namespace korvi::ax;

namespace {

sim::SimDesktop& desktop() { return sim::simDesktop(); }

// ASSERT_TRUE in a void helper only leaves this helper when loading fails; the calling test keeps
// running, with the loader's error text in the failure message.
void load(const std::string& fixture) {
  std::string error;
  ASSERT_TRUE(desktop().load(fixture, error)) << error;
}

// A monitor-like thread: creates a tap, adds it to its own run loop, runs it.
struct TapThread {
  // Counts every callback call, including the timeout-disabled notice, not only key events.
  std::atomic<int> seen{0};
  // tap and loop are set on the worker thread before ready is raised, so stop() reads them only
  // after start() has seen ready.
  std::shared_ptr<EventTap> tap;
  std::shared_ptr<RunLoop> loop;
  std::thread thread;
  std::atomic<bool> ready{false};
  std::atomic<bool> created{false};

  // Returns only once the worker has raised ready, so created is final when the caller checks it;
  // the worker then blocks in its run loop until stop().
  void start(uint64_t mask) {
    thread = std::thread([this, mask] {
      Platform& p = platform();
      tap = p.createEventTap(mask, [this](const TapEvent& e) {
        ++seen;
        // Re-enabling from inside the callback is what lets the next injected key reach the tap
        // again after reportTapDisabled.
        if (e.type == kEventTapDisabledByTimeout) {
          platform().setEventTapEnabled(tap, true);
          return TapVerdict::pass;
        }
        return e.keyCode == 40 ? TapVerdict::swallow : TapVerdict::pass;
      });
      loop = p.currentRunLoop();
      // created is false either when no tap was made or when the tap could not be added to this
      // thread's loop; in both cases the loop never runs.
      created = tap && p.addEventTapToRunLoop(tap, loop);
      if (created) p.setEventTapEnabled(tap, true);
      ready = true;
      if (created) p.runCurrentRunLoop();
      // Cleanup runs whenever a tap exists, including a tap whose source was refused and which
      // never ran.
      if (tap) {
        p.setEventTapEnabled(tap, false);
        p.removeEventTapFromRunLoop(tap, loop);
        p.invalidateEventTap(tap);
      }
    });
    while (!ready) std::this_thread::yield();
  }
  // The loop was only run when created was set, so only then is there a running loop to stop;
  // otherwise the worker has already finished and join returns at once.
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

// injectEvent gives 1 when the tap swallows, 0 when it passes and -1 when no tap receives the
// event.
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
  // Four calls: key-down 40, key-down 41, the disabled notice and key-up 40; the mouse event never
  // reached the callback.
  EXPECT_EQ(monitor.seen, 4);
  monitor.stop();
  // After stop() the tap has been disabled, removed and invalidated, so nothing receives the
  // event.
  EXPECT_EQ(desktop().injectEvent(TapEvent{kEventKeyDown, 40, 0, 0}, kWait), -1);
}

TEST(SimEventTap, RefusedTapOrSourceAndAnEarlyStop) {
  // With "refuse" set, createEventTap itself returns null; with "refuseSource" a tap is made but
  // adding it to the run loop fails.
  load(R"({"eventTap":{"refuse":true}})");
  EXPECT_EQ(platform().createEventTap(kKeyMask, [](const TapEvent&) { return TapVerdict::pass; }), nullptr);
  load(R"({"eventTap":{"refuseSource":true}})");
  TapThread monitor;
  monitor.start(kKeyMask);
  EXPECT_FALSE(monitor.created);
  monitor.stop();
  // A stop that arrives before the loop runs ends the next run at once.
  load(R"({})");
  // If a stop that came before the run were lost, runCurrentRunLoop would block and this join
  // would hang.
  std::thread early([] {
    Platform& p = platform();
    p.stopRunLoop(p.currentRunLoop());
    p.runCurrentRunLoop();
  });
  early.join();
}

// Only the thread that runs the test counts as main; a fresh std::thread reports false.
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
  // Each case loads its own layout. For example key 0 gives "a" under us but "q" under fr, and key
  // 52 gives an empty string under us.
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
  // A null layout in the fixture makes currentKeyboardLayout return nullptr rather than a default
  // layout.
  load(R"({"keyboardLayout":null})");
  EXPECT_EQ(platform().currentKeyboardLayout(), nullptr);
}

AttributeResult parameterized(const Element& e, const char* name, Value p) {
  return platform().copyParameterizedAttribute(e, name, p);
}

// Dereferences the result without a check, so the loaded fixture must give the system a focused
// element.
Element focused() {
  Platform& p = platform();
  return *p.copyAttribute(p.systemWideElement(), "AXFocusedUIElement").value.as<Element>();
}

const char* kTwoLines = R"({"trusted":true,"frontmost":1,
  "applications":[{"pid":1,"focused":"f"}],
  "elements":[{"id":"f","text":"ab\ncd","selection":[4,0],"markers":true,"frame":[100,200,300,40],
               "layout":{"charWidth":10,"lineHeight":20,"quirks":QUIRKS}}]})";

// Swaps the six-character QUIRKS placeholder for a JSON array, so each test can pick its layout
// faults.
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
  // noRangeBounds removes AXBoundsForRange, but marker bounds still answer, and zeroOrigin puts
  // them at (0,0).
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
  // Reloading invalidates every element handed out before, even one with the same id.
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
  // The simulated clock is read from the desktop dump; each unanswered request moves it forward by
  // the wait it took.
  auto clock = [] { return nlohmann::json::parse(desktop().dump())["clockMs"].get<int64_t>(); };
  const Element f = focused();
  EXPECT_EQ(p.copyAttribute(f, "AXRole").error, AxError::cannotComplete);
  // With no time-out set, each request waits 6000 ms. Then 1.5 s on the system-wide element adds
  // 1500 (7500), and 0.25 s on f adds 250 (7750).
  EXPECT_EQ(clock(), 6000);
  ASSERT_EQ(p.setMessagingTimeout(p.systemWideElement(), 1.5f), AxError::success);
  p.copyAttribute(f, "AXRole");
  EXPECT_EQ(clock(), 7500);
  ASSERT_EQ(p.setMessagingTimeout(f, 0.25f), AxError::success);
  p.copyAttribute(f, "AXRole");
  EXPECT_EQ(clock(), 7750);
  // Zero on the system-wide element brings back the 6 s default, so the request through a fresh
  // reference from focused() goes from 7750 to 13750.
  ASSERT_EQ(p.setMessagingTimeout(p.systemWideElement(), 0), AxError::success);
  p.copyAttribute(focused(), "AXRole");
  EXPECT_EQ(clock(), 13750);
  // A new desktop starts from the default.
  p.setMessagingTimeout(p.systemWideElement(), 1);
  load(R"({"trusted":true,"frontmost":1,"applications":[{"pid":1,"focused":"f","responds":false}],
           "elements":[{"id":"f","pid":1}]})");
  p.copyAttribute(focused(), "AXRole");
  // The reload restarts the clock at zero and drops the earlier 1 s setting, so one request takes
  // 6000 ms again.
  EXPECT_EQ(clock(), 6000);
}

TEST(SimKeyboard, PasswordFieldsRefuseTheCopyCommand) {
  // A secure subrole or a secure role leaves the pasteboard empty after command + key 8; only the
  // plain text field gets its selection copied.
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
  // A two-component gray is read as gray plus alpha, spread over all three sRGB channels.
  EXPECT_EQ(*platform().colorInSRGB(Color{"gray", {0.5, 0.3}}), (std::vector<double>{0.5, 0.5, 0.5, 0.3}));
  auto p3 = platform().colorInSRGB(Color{"displayP3", {1, 0, 0, 1}});
  ASSERT_TRUE(p3.has_value());
  // Out-of-gamut results are not clamped, so P3 red gives a red above 1 and a green below 0.
  EXPECT_GT((*p3)[0], 1.0);  // P3 red lies outside sRGB
  EXPECT_LT((*p3)[1], 0.0);
  EXPECT_FALSE(platform().colorInSRGB(Color{"pattern", {1}}).has_value());
}

TEST(Text, CutsUtf8AtCharactersAndReplacesBadSequences) {
  // "Café" takes 5 bytes, é being bytes 3 and 4. A limit of 4 backs off to 3 so é is not split,
  // and a limit of 3 inside a 4-byte character gives 0.
  EXPECT_EQ(utf8CutAtCharacter("Caf\xC3\xA9", 4), 3u);
  EXPECT_EQ(utf8CutAtCharacter("Caf\xC3\xA9", 5), 5u);
  EXPECT_EQ(utf8CutAtCharacter("\xF0\x9F\x98\x80", 3), 0u);
  // A cut-off lead byte, and a lone surrogate, each turn into U+FFFD, not an error.
  EXPECT_EQ(decodeInput("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(toUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(Text, JsonLengthIsTheSerialisedLength) {
  std::u16string every;
  for (char16_t c = 0; c < 0x80; ++c) every.push_back(c);
  // The cases cover every ASCII character, including controls, plus U+2028, U+2029, U+FFFF, a
  // surrogate pair, a lone low surrogate, quotes and backslashes. The predicted length must match
  // the serialised text byte for byte, the surrounding quotes included.
  const std::u16string cases[] = {every, u"\u00E9\u2028\u2029\uFFFF\U0001F600", std::u16string(1, u'\xDC00'),
                                  u"\"quoted\" \\ back/slash"};
  for (const std::u16string& text : cases) {
    EXPECT_EQ(jsonStringLength(text), serialize(nlohmann::json(toUtf8(text))).size()) << toUtf8(text);
  }
}

}  // namespace
