#pragma once
// Prepared model sessions, at most one per style, each starting from its
// style's base transcript. Used by one request at a time, so it has no lock.
#include <array>
#include <map>
#include <memory>
#include <string>

#include "llm-translate/model/model.h"

namespace korvi::llm {

inline constexpr std::array<const char*, 3> kStyles = {"x", "natural", "social"};

class SessionPool {
 public:
  SessionPool(LanguageModel& model, std::map<std::string, Transcript> transcripts);

  // A new session on the model starting from the style's base transcript.
  std::shared_ptr<ModelSession> make(const std::string& style);
  // Makes sure a session for the style is pooled and asks it to pre-warm;
  // a pooled session that is responding is left alone.
  void prewarm(const std::string& style);
  // The session for the next model call. Where transcripts cannot be
  // replaced it leaves the pool, so every call gets a fresh session.
  std::shared_ptr<ModelSession> take(const std::string& style);
  // Forgets the style's session (after a failure, a retry or a second call).
  void discard(const std::string& style);

  bool holds(const std::string& style) const { return sessions_.count(style) != 0; }
  const Transcript& baseTranscript(const std::string& style) const { return transcripts_.at(style); }

 private:
  LanguageModel& model_;
  std::map<std::string, std::shared_ptr<ModelSession>> sessions_;
  std::map<std::string, Transcript> transcripts_;
};

}  // namespace korvi::llm
