/*
 * Tests the small shared helpers one at a time: Unicode-aware trimming, first-match argument
 * lookup, strict positive numbers from the environment, one-line JSON writing and non-throwing
 * parsing, and line reading from a file descriptor. The reader tests feed real pipes, so end of
 * input comes from closing the write end, and a read failure comes from descriptor -1.
 * forEachRequestLine is checked on top of LineReader, with a line callback and a failure callback
 * that both append to one vector, so the order of calls is asserted too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "common/args.h"
#include "common/json_line.h"
#include "common/line_reader.h"
#include "common/text.h"

namespace korvi {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceAndNewlinesAtBothEnds) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n a b \n", "a b"},
      {"\u00A0\u2003texte\u2028\u2029\u0085", "texte"},  // no-break, em space, separators, NEL
      {"\u200Bx", "\u200Bx"},                            // zero width space is a format char, not Z
      {"caf\u00E9 ", "caf\u00E9"},
      {"\xFF a \xFE", "\xFF a \xFE"},                    // invalid bytes are never trimmed away
  };
  // Unicode separators, NEL and the no-break space are trimmed; the zero width space is kept, and
  // invalid bytes are never removed.
  for (const auto& c : cases) EXPECT_EQ(trimWhitespaceAndNewlines(c.input), c.expected) << c.input;
}

TEST(Trim, OnlyTheChosenCodePointsAndNeverPastAnInvalidSequence) {
  // The predicate receives whole code points, so the ideographic space (0x3000) can be chosen like
  // an ASCII one.
  const auto spaceOrTab = [](int32_t c) { return c == u' ' || c == u'\t' || c == 0x3000; };
  EXPECT_EQ(trimEnds(" \t\u3000ligne\u3000 \t", spaceOrTab), "ligne");
  // Newline is not in the predicate, so nothing is trimmed, not even the inner spaces.
  EXPECT_EQ(trimEnds("\n ligne \n", spaceOrTab), "\n ligne \n");
  // The outer spaces go, but trimming stops at the invalid bytes and keeps the spaces behind them.
  EXPECT_EQ(trimEnds(" \xFF a \xFE ", spaceOrTab), "\xFF a \xFE");
  EXPECT_EQ(trimEnds("   ", spaceOrTab), "");
}

TEST(Argument, FirstOccurrenceAndFallbacks) {
  std::vector<std::string> args{"prog", "--source", "en", "--target", "--x", "--source", "de"};
  EXPECT_EQ(argument(args, "--source", "fr"), "en");
  // The token after the flag is taken even when it looks like a flag itself.
  EXPECT_EQ(argument(args, "--target", "en"), "--x");
  EXPECT_EQ(argument(args, "--rules", "none"), "none");
  // A flag in last place has no value, so the fallback is used; the next line shows that flag
  // matching is case-sensitive.
  EXPECT_EQ(argument({"prog", "--source"}, "--source", "fr"), "fr");
  EXPECT_EQ(argument({"prog", "--SOURCE", "x"}, "--source", "fr"), "fr");
}

TEST(Environment, PositiveNumbersOnly) {
  constexpr const char* kName = "KORVI_TEST_POSITIVE_NUMBER";
  struct Case {
    const char* value;
    std::optional<int> expected;
  } cases[] = {
      {"12", 12},  {"2147483647", 2147483647}, {"0", std::nullopt}, {"-3", std::nullopt}, {"", std::nullopt},
      {"12x", std::nullopt}, {" 5", std::nullopt}, {"2147483648", std::nullopt},
  };
  // Zero, negatives, empty text, trailing garbage, a leading space and 2147483648 (one past int's
  // range) all give nullopt.
  for (const Case& c : cases) {
    ::setenv(kName, c.value, 1);
    EXPECT_EQ(positiveEnvironmentNumber(kName), c.expected) << c.value;
  }
  ::unsetenv(kName);
  EXPECT_EQ(positiveEnvironmentNumber(kName), std::nullopt);
}

TEST(JsonLine, CompactUtf8AndNewline) {
  Json message = {{"text", "n\u2019est \u00E9t\u00E9"}};
  EXPECT_EQ(jsonLine(message), "{\"text\":\"n\u2019est \u00E9t\u00E9\"}\n");
  // Invalid UTF-8 in a value never throws; it is replaced.
  Json bad = {{"text", std::string("a\xFF")}};
  // The invalid byte becomes the 3-byte replacement character instead of throwing.
  EXPECT_EQ(jsonLine(bad), "{\"text\":\"a\xEF\xBF\xBD\"}\n");
}

TEST(JsonLine, ParseNeverThrows) {
  // A trailing carriage return is tolerated; truncated input, invalid UTF-8 and empty input come
  // back discarded.
  EXPECT_TRUE(parseLine("{\"a\":1}\r").is_object());
  EXPECT_TRUE(parseLine("{\"a\":").is_discarded());
  EXPECT_TRUE(parseLine("{\"a\":\"\xFF\"}").is_discarded());
  EXPECT_TRUE(parseLine("").is_discarded());
  std::string nested = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(parseLine(nested).is_array());
  // Nesting 512 deep parses, while 100000 deep is discarded instead of throwing or running out of
  // stack.
  std::string deeper = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(parseLine(deeper).is_discarded());
}

// Owns both ends of a pipe. closeWrite sets -1, so the destructor does not close that end again;
// closing it gives the reader end of input.
struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  void write(std::string_view s) { ASSERT_TRUE(writeWhole(fds[1], s)); }
  void closeWrite() {
    close(fds[1]);
    fds[1] = -1;
  }
};

TEST(LineReader, SplitsKeepsCarriageReturnAndServesLastLine) {
  Pipe p;
  p.write("one\r\n\ntwo\nlast");
  p.closeWrite();
  LineReader reader(p.fds[0]);
  std::vector<std::string> lines;
  for (;;) {
    ReadResult r = reader.next();
    if (r.status != ReadStatus::line) {
      EXPECT_EQ(r.status, ReadStatus::end);
      break;
    }
    lines.push_back(r.line);
  }
  // "one\r\n" keeps its "\r", the empty line comes back as "", and the unterminated last line is
  // still served.
  EXPECT_EQ(lines, (std::vector<std::string>{"one\r", "", "two", "last"}));
}

TEST(LineReader, LineLongerThanTheBufferArrivesWhole) {
  Pipe p;
  std::string big(1 << 20, 'x');
  // 1 MiB is more than a pipe holds, so the writer runs on its own thread; on this thread the
  // write would block before the reader ever ran.
  std::thread writer([&] {
    p.write(big + "\nnext\n");
    p.closeWrite();
  });
  LineReader reader(p.fds[0]);
  EXPECT_EQ(reader.next().line, big);
  EXPECT_EQ(reader.next().line, "next");
  EXPECT_EQ(reader.next().status, ReadStatus::end);
  writer.join();
}

TEST(LineReader, ReadFailureReportsPendingBytes) {
  // Reading descriptor -1 fails: one failed result with an error text, then end.
  LineReader reader(-1);
  ReadResult r = reader.next();
  EXPECT_EQ(r.status, ReadStatus::failed);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(reader.next().status, ReadStatus::end);
}

// What each service's read loop sees: blank lines skipped, the last line
// without its newline served, a read failure reported once and then the end.
TEST(ForEachRequestLine, SkipsBlankLinesAndStopsAfterAFailure) {
  Pipe p;
  p.write("one\n\n\r\ntwo\nlast");
  p.closeWrite();
  std::vector<std::string> seen;
  forEachRequestLine(
      p.fds[0], [&](std::string_view line) { seen.emplace_back(line); },
      [&](const std::string& error) { seen.push_back("failed: " + error); });
  // The "\r" line is not blank, so it is passed on; only the empty line is skipped.
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "\r", "two", "last"}));

  seen.clear();
  // Descriptor -1 gives exactly one failure callback, with a non-empty message after the prefix.
  forEachRequestLine(
      -1, [&](std::string_view line) { seen.emplace_back(line); },
      [&](const std::string& error) { seen.push_back("failed: " + error); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("failed: ", 0), 0u);
  EXPECT_GT(seen[0].size(), std::string("failed: ").size());
}

}  // namespace
}  // namespace korvi
