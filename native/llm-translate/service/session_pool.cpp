/*
 * Keeps one session per style over the model and hands sessions out for model calls. Where
 * transcripts are replaceable, a session is reset to its base transcript and reused; otherwise
 * take() removes it from the pool, so the next call builds another.
 */
#include "llm-translate/service/session_pool.h"


namespace korvi::llm {

SessionPool::SessionPool(LanguageModel& model, std::map<std::string, Transcript> transcripts)
    : model_(model), transcripts_(std::move(transcripts)) {}

std::shared_ptr<ModelSession> SessionPool::make(const std::string& style) {
  // at() throws for a style that has no base transcript.
  return model_.makeSession(transcripts_.at(style));
}

void SessionPool::prewarm(const std::string& style) {
  auto pooled = sessions_.find(style);
  if (pooled != sessions_.end() && pooled->second->isResponding()) return;
  std::shared_ptr<ModelSession> session = pooled != sessions_.end() ? pooled->second : make(style);
  sessions_[style] = session;
  const Transcript& base = transcripts_.at(style);
  // A reused session is reset to the base only when its transcript differs from it.
  if (model_.transcriptsReplaceable() && session->transcript() != base) session->replaceTranscript(base);
  session->prewarm();
}

std::shared_ptr<ModelSession> SessionPool::take(const std::string& style) {
  bool replaceable = model_.transcriptsReplaceable();
  auto pooled = sessions_.find(style);
  if (replaceable && pooled != sessions_.end() && !pooled->second->isResponding()) {
    pooled->second->replaceTranscript(transcripts_.at(style));
    return pooled->second;
  }
  std::shared_ptr<ModelSession> session;
  if (pooled != sessions_.end()) {
    session = std::move(pooled->second);
    sessions_.erase(pooled);
  } else {
    session = make(style);
  }
  // Only replaceable sessions go back into the pool.
  if (replaceable) sessions_[style] = session;
  return session;
}

void SessionPool::discard(const std::string& style) { sessions_.erase(style); }

}  // namespace korvi::llm
