#include "translate/apertium/apertium_framework.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "translate/apertium/pipeline.h"
#include "translate/apertium/routes.h"
#include "translate/apertium/stream_format.h"

namespace korvi::translate {

namespace {

class ApertiumSession final : public TranslationSession {
 public:
  ApertiumSession(std::vector<std::unique_ptr<Pipeline>> legs, std::string setupError)
      : legs_(std::move(legs)), setupError_(std::move(setupError)) {
    ready_ = setupError_.empty() && warmUp();
  }

  bool isReady() override { return ready_; }

  Translation translate(const std::string& text) override {
    if (!setupError_.empty()) return {false, {}, setupError_};
    // NUL ends a request in the pipeline's stream, so each NUL-separated
    // piece travels on its own and the NULs are put back in place.
    Translation result{true, {}, {}};
    size_t start = 0;
    for (;;) {
      size_t nul = text.find('\0', start);
      std::string piece = text.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
      if (!piece.empty()) {
        Translation part = translatePiece(piece);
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
    std::string stream = toApertiumStream(piece);
    for (auto& leg : legs_) {
      PipelineReply reply = leg->run(stream);
      if (!reply.ok) return {false, {}, reply.error};
      stream = std::move(reply.output);
    }
    return {true, fromApertiumStream(stream), {}};
  }

  // Loads every program's data so the first request is as fast as the rest.
  bool warmUp() { return translatePiece("Bonjour.").ok; }

  std::vector<std::unique_ptr<Pipeline>> legs_;
  std::string setupError_;
  bool ready_ = false;
};

class ApertiumFramework final : public TranslationFramework {
 public:
  explicit ApertiumFramework(ApertiumSettings settings) : settings_(std::move(settings)) {}

  LanguageStatus status(const std::string& source, const std::string& target) override {
    if (findInstalledRoute(settings_.modesDirectory, source, target)) return LanguageStatus::installed;
    if (debianPackagesRoute(source, target)) return LanguageStatus::supported;
    return LanguageStatus::unsupported;
  }

  std::unique_ptr<TranslationSession> makeSession(const std::string& source,
                                                  const std::string& target) override {
    std::vector<std::unique_ptr<Pipeline>> legs;
    auto route = findInstalledRoute(settings_.modesDirectory, source, target);
    if (!route) return std::make_unique<ApertiumSession>(std::move(legs), "Paire de langues non installée");
    for (const auto& modeFile : route->modeFiles) {
      std::ifstream in(modeFile, std::ios::binary);
      std::stringstream contents;
      contents << in.rdbuf();
      auto commands = parseModeFile(contents.str());
      if (!in || commands.empty()) {
        return std::make_unique<ApertiumSession>(std::move(legs), "Fichier de mode illisible : " + modeFile);
      }
      legs.push_back(std::make_unique<Pipeline>(std::move(commands),
                                                std::chrono::milliseconds(settings_.idleTimeoutMs)));
    }
    return std::make_unique<ApertiumSession>(std::move(legs), std::string());
  }

 private:
  ApertiumSettings settings_;
};

}  // namespace

ApertiumSettings apertiumSettingsFromEnvironment() {
  ApertiumSettings settings;
  if (const char* modes = std::getenv("KORVI_APERTIUM_MODES"); modes != nullptr && *modes != '\0') {
    settings.modesDirectory = modes;
  }
  if (const char* timeout = std::getenv("KORVI_TRANSLATE_TIMEOUT_MS"); timeout != nullptr) {
    int value = 0;
    std::string_view text(timeout);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && value > 0) settings.idleTimeoutMs = value;
  }
  return settings;
}

std::unique_ptr<TranslationFramework> makeApertiumFramework(ApertiumSettings settings) {
  return std::make_unique<ApertiumFramework>(std::move(settings));
}

}  // namespace korvi::translate
