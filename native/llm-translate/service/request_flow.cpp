/*
 * Serves one request: it pre-warms a style, cleans a given reply without the model, or translates
 * text line by line. A translation trims the text, splits it on newlines and sends each line
 * through translateLine. That means a first model call with retries, up to two more calls that
 * push for the user's glossary wording and against listed phrases, then scrubSlop, smoothing and a
 * final rejection check. The first line that errors or is rejected ends the request with an error
 * answer; otherwise the line outputs are joined with newlines. Sessions come from the context's
 * pool, keyed by the request's resolved style.
 */
#include "llm-translate/service/request_flow.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <variant>

#include "llm-translate/cleanup/clean.h"
#include "llm-translate/cleanup/rejection.h"
#include "llm-translate/cleanup/slop.h"
#include "llm-translate/cleanup/smoothing.h"
#include "common/text.h"
#include "llm-translate/rules/glossary.h"
#include "llm-translate/rules/prompt.h"
#include "common/unicode.h"
#include "llm-translate/service/failure.h"
#include "llm-translate/service/messages.h"
#include "llm-translate/service/request.h"

namespace korvi::llm {

namespace {

using Clock = std::chrono::steady_clock;

// A line gets its first call plus up to six retries, seven calls in all.
constexpr int kMaxRetries = 6;

// The outcome of one line: its output, a rejection, or the error that ends the request.
using LineOutcome = std::variant<std::string, Rejection, ModelError>;

// True for U+0009 or any Unicode space separator (general category Zs).
bool isSpaceOrTab(int32_t c) { return c == 0x09 || (U_GET_GC_MASK(c) & U_GC_ZS_MASK) != 0; }

// White space alone (space separators and tab) trimmed at both ends; the
// request's text is valid UTF-8 (the JSON parser checked it).
std::string trimSpaces(std::string_view text) { return trimEnds(text, isSpaceOrTab); }

long long millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

Json cancelledLine(const Json& id, std::optional<long long> latencyMs) {
  Json line = {{"id", id}, {"error", "Traduction annulée"}, {"code", "cancelled"}, {"fatal", false}, {"engine", kEngine}};
  if (latencyMs) line["latencyMs"] = *latencyMs;
  return line;
}

// Sleeps for the back-off, or less when the request is cancelled meanwhile.
// Returns false when cancelled.
bool backOff(std::chrono::milliseconds wait, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock guard(mutex);
  // The predicate never holds, so the wait reports false on both timeout and stop; the
  // stop_requested check alone tells a full wait from a cancelled one.
  return !woken.wait_for(guard, stop, wait, [] { return false; }) && !stop.stop_requested();
}

// What one line of a request needs for its model calls, computed once.
struct Line {
  // This is a reference to the caller's line text, which must outlive the Line.
  const std::string& source;
  LineTurn turn;                       // the fixed sections of its user turns
  std::vector<TextPair> applicable;    // the user's glossary entries that apply to it
};

// The first model call of a line, tried again on passing errors with growing
// waits, each time on a fresh session.
RespondResult respondWithRetries(ServiceContext& context, const Line& line, const Request& request,
                                 const GenerationOptions& options, std::stop_token stop) {
  SessionPool& sessions = context.pool;
  for (int attempt = 0;; ++attempt) {
    if (stop.stop_requested()) return ModelError::cancellation();
    if (attempt > 0) {
      // Dropping the pooled session makes take() build a new one for the retry.
      sessions.discard(request.style);
      // The waits grow 150, 300 and 450 ms, then stay at 600 ms for attempts four to six.
      if (!backOff(std::chrono::milliseconds(std::min(attempt * 150, 600)), stop)) return ModelError::cancellation();
    }
    // The plain turn: no phrases to avoid and no missing wording.
    std::string turn = userTurn(context.rules, line.turn, {}, {});
    RespondResult result = sessions.take(request.style)->respond(turn, options, stop);
    auto* error = std::get_if<ModelError>(&result);
    // A success, a cancellation, or a stop during the call goes back as is, without a retry.
    if (error == nullptr || error->cancelled || stop.stop_requested()) return result;
    FailureDescription described = describe(*error);
    // Fatal errors and final codes end at once; any other error retries until the seventh
    // attempt's result is returned.
    if (described.fatal || isFinalCode(described.code) || attempt == kMaxRetries) return result;
  }
}

// A second call on a fresh turn of the style; its errors are the caller's to drop.
std::optional<std::string> secondCall(ServiceContext& context, const std::string& turn, const Request& request,
                                      const GenerationOptions& options, std::stop_token stop) {
  RespondResult result = context.pool.take(request.style)->respond(turn, options, stop);
  // The session used here is dropped, so the next take() for the style starts a new one.
  context.pool.discard(request.style);
  if (auto* response = std::get_if<ModelResponse>(&result)) return response->content;
  // Any error or cancellation becomes nullopt, and the caller keeps its candidate.
  return std::nullopt;
}

// Asks once more when the candidate misses the user's wording, then when it
// holds unwanted phrases; a second answer replaces it only when it is better.
std::variant<std::string, ModelError> enforce(ServiceContext& context, std::string candidate, const Line& line,
                                              const Request& request, const GenerationOptions& options,
                                              std::stop_token stop) {
  const std::string& source = line.source;
  std::vector<TextPair> missing = missingUserRenderings(candidate, line.applicable);
  size_t candidateMissing = missing.size();
  if (!missing.empty()) {
    if (stop.stop_requested()) return ModelError::cancellation();
    if (auto content = secondCall(context, userTurn(context.rules, line.turn, {}, missing), request, options, stop)) {
      std::string second = clean(*content, source, context.direction);
      if (!second.empty()) {
        size_t secondMissing = missingUserRenderings(second, line.applicable).size();
        // Both fewer missing renderings and no rejection are needed. With 2 missing before, a
        // second answer missing 1 replaces the candidate, while one missing 2 does not.
        if (secondMissing < missing.size() && !rejection(second, source, context.direction)) {
          candidate = std::move(second);
          candidateMissing = secondMissing;
        }
      }
    }
  }
  std::vector<std::string> hits = slopHits(candidate, context.slop);
  if (!hits.empty()) {
    if (stop.stop_requested()) return ModelError::cancellation();
    if (auto content = secondCall(context, userTurn(context.rules, line.turn, hits, {}), request, options, stop)) {
      std::string third = clean(*content, source, context.direction);
      // This answer must cut the hits, must not miss more wording than the kept candidate
      // (candidateMissing), and must pass rejection.
      if (!third.empty() && slopHits(third, context.slop).size() < hits.size() &&
          missingUserRenderings(third, line.applicable).size() <= candidateMissing &&
          !rejection(third, source, context.direction)) {
        candidate = std::move(third);
      }
    }
  }
  return candidate;
}

LineOutcome translateLine(ServiceContext& context, const std::string& source, const Request& request,
                          std::stop_token stop) {
  // An empty line, which comes from a blank line in the text, stays empty with no model call, so
  // the output keeps the input's line count.
  if (source.empty()) return std::string();
  if (stop.stop_requested()) return ModelError::cancellation();
  // Example: a 100-grapheme line gets 100/2 + 48 = 98 response tokens.
  GenerationOptions options = GenerationOptions::greedyWithLimit(responseTokenBudget(graphemeCount(source)));
  LineTurn turn = prepareTurn(context.promptRules(), source, request.context, request.examples, request.userGlossary,
                              request.socialWords);
  // The wording is enforced as the user wrote the line: found again only
  // when the repairs changed it.
  std::vector<TextPair> applicable =
      turn.repaired ? userGlossaryFor(source, request.userGlossary) : turn.userWording;
  const Line line{source, std::move(turn), std::move(applicable)};
  RespondResult first = respondWithRetries(context, line, request, options, stop);
  if (auto* error = std::get_if<ModelError>(&first)) return std::move(*error);
  std::string candidate = clean(std::get<ModelResponse>(first).content, source, context.direction);
  auto enforced = enforce(context, std::move(candidate), line, request, options, stop);
  if (auto* error = std::get_if<ModelError>(&enforced)) return std::move(*error);
  std::string scrubbed = scrubSlop(std::get<std::string>(enforced), context.slop);
  std::string final =
      context.direction == Direction::frEn ? smoothFrenchStructures(scrubbed) : smoothEnglishStructures(scrubbed);
  // Rejection runs on the text after scrubbing and smoothing, so a line can be refused even when
  // every model call succeeded.
  if (auto rejected = rejection(final, source, context.direction)) return std::move(*rejected);
  return final;
}

Served translate(ServiceContext& context, const Request& request, std::stop_token stop) {
  const Json& id = request.id;
  const std::string& style = request.style;
  if (!request.text) {
    return {{{"id", id}, {"error", "Requête invalide"}, {"code", "request"}, {"engine", kEngine}}, std::nullopt};
  }
  std::string trimmed = trimWhitespaceAndNewlines(*request.text);
  // Whitespace-only text is answered at once, with no model call and no pre-warm.
  if (trimmed.empty()) {
    return {{{"id", id}, {"text", ""}, {"latencyMs", 0}, {"engine", kEngine}, {"style", style}}, std::nullopt};
  }
  Clock::time_point start = Clock::now();
  std::string joined;
  size_t begin = 0;
  for (bool first = true;; first = false) {
    size_t newline = trimmed.find('\n', begin);
    // Each line loses its own spaces and tabs at both ends; the text "a\n\nb" gives the lines "a",
    // "" and "b".
    std::string source = trimSpaces(std::string_view(trimmed).substr(begin, newline == std::string::npos ? std::string::npos : newline - begin));
    LineOutcome outcome = translateLine(context, source, request, stop);
    if (auto* error = std::get_if<ModelError>(&outcome)) {
      // The failed style's session is dropped, so the pre-warm after the answer builds a new one.
      context.pool.discard(style);
      // The answer reads as cancelled whenever a stop was asked, even if the model reported
      // another error.
      if (error->cancelled || stop.stop_requested()) return {cancelledLine(id, millisecondsSince(start)), style};
      FailureDescription failure = describe(*error);
      return {{{"id", id}, {"error", failure.message}, {"code", failure.code}, {"fatal", failure.fatal},
               {"latencyMs", millisecondsSince(start)}, {"engine", kEngine}},
              style};
    }
    if (auto* rejected = std::get_if<Rejection>(&outcome)) {
      return {{{"id", id}, {"error", rejected->message}, {"code", rejected->code}, {"fatal", false},
               {"latencyMs", millisecondsSince(start)}, {"engine", kEngine}},
              style};
    }
    // The separator goes before every line but the first, so n lines give n − 1 newlines.
    if (!first) joined.push_back('\n');
    joined += std::get<std::string>(outcome);
    if (newline == std::string::npos) break;
    begin = newline + 1;
  }
  // Success, errors and rejections all name the style to pre-warm once the answer is out; only
  // invalid and empty texts skip this.
  return {{{"id", id}, {"text", joined}, {"latencyMs", millisecondsSince(start)}, {"engine", kEngine}, {"style", style}},
          style};
}

}  // namespace

int responseTokenBudget(size_t characters) {
  // Short lines get a floor of 60 tokens. From 24 characters the budget is half the count plus 48,
  // and 24 gives 60, so the two rules meet. It is capped at 1152 + 48 = 1200 from 2304 characters
  // on.
  if (characters <= 23) return 60;
  return static_cast<int>(std::min<size_t>(characters / 2, 1152)) + 48;
}

Served serve(ServiceContext& context, const Request& request, std::stop_token stop) {
  const Json& id = request.id;
  const std::string& style = request.style;
  // A request cancelled while it waited in the queue is answered without latency and without any
  // model call.
  if (stop.stop_requested()) return {cancelledLine(id, std::nullopt), std::nullopt};

  if (request.type == RequestType::prewarm) {
    // A prewarm request warms now and asks for no further pre-warm after its answer.
    context.pool.prewarm(style);
    return {{{"id", id}, {"text", ""}, {"prewarmed", true}, {"engine", kEngine}, {"style", style}}, std::nullopt};
  }
  if (request.type == RequestType::clean) {
    const std::string& source = request.source;
    // Cleaning needs no model; an absent text is cleaned as empty.
    std::string cleaned = clean(request.text.value_or(""), source, context.direction);
    if (auto rejected = rejection(cleaned, source, context.direction)) {
      return {{{"id", id}, {"error", rejected->message}, {"code", rejected->code}, {"fatal", false}, {"engine", kEngine}},
              std::nullopt};
    }
    return {{{"id", id}, {"text", cleaned}, {"latencyMs", 0}, {"engine", kEngine}}, std::nullopt};
  }
  return translate(context, request, stop);
}

void handle(ServiceContext& context, const Request& request, std::stop_token stop) {
  Served served = serve(context, request, stop);
  // The answer is written before pre-warming, so the pre-warm does not delay it.
  emit(served.answer);
  if (served.prewarmAfter) context.pool.prewarm(*served.prewarmAfter);
}

}  // namespace korvi::llm
