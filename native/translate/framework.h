#pragma once
// What korvi-translate asks of an offline translation framework: the
// availability of a language pair, one session made from installed data
// only, its readiness, and text -> text or an error with a readable
// description. Backends: Apertium pipelines (apertium/) and a scripted
// framework for tests and host developers (script/).
#include <memory>
#include <optional>
#include <string>

namespace korvi::translate {

enum class LanguageStatus { installed, supported, unsupported, unknown };

// Exactly one of text / error is meaningful.
struct Translation {
  bool ok = false;
  std::string text;
  std::string error;  // localized description of the failure
};

class TranslationSession {
 public:
  virtual ~TranslationSession() = default;
  virtual bool isReady() = 0;
  virtual Translation translate(const std::string& text) = 0;
  // Called after each answer is written: the time to get ready for the next
  // request, so that no request waits for it.
  virtual void prepareNext() {}
};

class TranslationFramework {
 public:
  virtual ~TranslationFramework() = default;
  virtual LanguageStatus status(const std::string& source, const std::string& target) = 0;
  // Made once at start-up, only after status() said installed.
  virtual std::unique_ptr<TranslationSession> makeSession(const std::string& source,
                                                          const std::string& target) = 0;
};

// The framework chosen by KORVI_TRANSLATE_BACKEND ("apertium" or unset, or
// "script" with KORVI_TRANSLATE_SCRIPT). On failure returns null and sets error.
std::unique_ptr<TranslationFramework> makeTranslationFramework(std::string& error);

}  // namespace korvi::translate
