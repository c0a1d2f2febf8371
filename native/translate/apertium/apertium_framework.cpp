/*
 * Translates text through Apertium pipelines. A session normalizes its input to NFC, splits it on
 * NUL bytes and passes each piece through its legs in order, converting to and from the engine's
 * stream format around each leg. The framework finds the installed route for a language pair and
 * builds one leg per mode file. A setup problem is kept as an error that translate returns.
 * Settings come from the environment, with defaults.
 */
#include "translate/apertium/apertium_framework.h"

#include <cstdlib>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include "common/args.h"
#include "common/fd_io.h"
#include "translate/apertium/leg.h"
#include "translate/apertium/routes.h"
#include "translate/apertium/stream_format.h"

namespace korvi::translate {

namespace {

// The engine's dictionaries hold composed characters: a decomposed accent
// (e + U+0301) would split the word.
std::string composed(const std::string& text) {
  // Built once; a failed lookup leaves nullptr, and text then passes through without normalizing.
  static const icu::Normalizer2* const nfc = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? instance : nullptr;
  }();
  if (nfc == nullptr) return text;
  icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  // Text that is already composed is returned as is, without normalizing.
  if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return text;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  status = U_ZERO_ERROR;
  nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  // If normalizing fails, the input is returned unchanged.
  return U_SUCCESS(status) ? out : text;
}

class ApertiumSession final : public TranslationSession {
 public:
  ApertiumSession(std::vector<std::unique_ptr<Leg>> legs, std::string setupError)
      : legs_(std::move(legs)), setupError_(std::move(setupError)) {
    // Warm-up is skipped when setup failed; prepareNext then runs on every leg either way.
    ready_ = setupError_.empty() && warmUp();
    prepareNext();
  }

  bool isReady() override { return ready_; }

  void prepareNext() override {
    for (auto& leg : legs_) leg->prepareNext();
  }

  Translation translate(const std::string& received) override {
    if (!setupError_.empty()) return {false, {}, setupError_};
    std::string text = composed(received);
    // NUL ends a request in the pipeline's stream, so each NUL-separated
    // piece travels on its own and the NULs are put back in place.
    Translation result{true, {}, {}};
    size_t start = 0;
    for (;;) {
      size_t nul = text.find('\0', start);
      // Example: "a\0\0b" gives the pieces "a", "" and "b". The empty piece is skipped, and the
      // output is the translations of a and b with both NULs between them.
      std::string piece = text.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
      if (!piece.empty()) {
        Translation part = translatePiece(piece);
        // The first failing piece fails the whole text, and no partial output is returned.
        if (!part.ok) return part;
        result.text += part.text;
      }
      if (nul == std::string::npos) break;
      result.text.push_back('\0');
      start = nul + 1;
    }
    return result;
  }

 private:
  Translation translatePiece(const std::string& piece) {
    // Each leg is one `apertium` run: deformat, the mode's programs, reformat.
    std::string text = piece;
    for (auto& leg : legs_) {
      ChainReply reply = leg->run(toApertiumStream(text));
      if (!reply.ok) return {false, {}, reply.error};
      // The output is converted back from the stream format before the next leg converts it again.
      text = fromApertiumStream(reply.output);
    }
    return {true, std::move(text), {}};
  }

  // Loads every program's data so the first request is as fast as the rest.
  bool warmUp() { return translatePiece("Bonjour.").ok; }

  std::vector<std::unique_ptr<Leg>> legs_;
  std::string setupError_;
  bool ready_ = false;
};

class ApertiumFramework final : public TranslationFramework {
 public:
  explicit ApertiumFramework(ApertiumSettings settings) : settings_(std::move(settings)) {}

  LanguageStatus status(const std::string& source, const std::string& target) override {
    // A route known only through debianPackagesRoute reports supported rather than installed.
    if (findInstalledRoute(settings_.modesDirectory, source, target)) return LanguageStatus::installed;
    if (debianPackagesRoute(source, target)) return LanguageStatus::supported;
    return LanguageStatus::unsupported;
  }

  std::unique_ptr<TranslationSession> makeSession(const std::string& source,
                                                  const std::string& target) override {
    std::vector<std::unique_ptr<Leg>> legs;
    auto route = findInstalledRoute(settings_.modesDirectory, source, target);
    // With no installed route, the session has no legs and every translate returns this error.
    if (!route) return std::make_unique<ApertiumSession>(std::move(legs), "Paire de langues non installée");
    for (const auto& modeFile : route->modeFiles) {
      const std::optional<std::string> contents = readWholeFile(modeFile);
      const std::vector<Command> commands = contents ? parseModeFile(*contents) : std::vector<Command>{};
      // An unreadable file and a file with no commands both end setup with the file's name in the
      // error; the legs built so far are handed over with it.
      if (commands.empty()) {
        return std::make_unique<ApertiumSession>(std::move(legs), "Fichier de mode illisible : " + modeFile);
      }
      legs.push_back(std::make_unique<Leg>(
          commands, LegSettings{std::chrono::milliseconds(settings_.idleTimeoutMs), settings_.recycleAfter}));
    }
    return std::make_unique<ApertiumSession>(std::move(legs), std::string());
  }

 private:
  ApertiumSettings settings_;
};

}  // namespace

ApertiumSettings apertiumSettingsFromEnvironment() {
  ApertiumSettings settings;
  // An empty value keeps the default modes directory.
  if (std::optional<std::string> modes = environmentValue("KORVI_APERTIUM_MODES"); modes && !modes->empty()) {
    settings.modesDirectory = *modes;
  }
  // When a number is not given, the default from ApertiumSettings stays.
  settings.idleTimeoutMs = positiveEnvironmentNumber("KORVI_TRANSLATE_TIMEOUT_MS").value_or(settings.idleTimeoutMs);
  settings.recycleAfter = positiveEnvironmentNumber("KORVI_APERTIUM_RECYCLE").value_or(settings.recycleAfter);
  return settings;
}

std::unique_ptr<TranslationFramework> makeApertiumFramework(ApertiumSettings settings) {
  return std::make_unique<ApertiumFramework>(std::move(settings));
}

}  // namespace korvi::translate
