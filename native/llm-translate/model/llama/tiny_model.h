#pragma once
// Writes a small llama-architecture GGUF model: the tokenizer (and chat
// template) of an existing vocabulary file, and small random weights drawn
// from a fixed seed. Its replies are meaningless, but they vary with the
// prompt and are identical from one run to the next, which is what tests and
// benchmarks of the engine need when no registry ships real weights.
#include <cstdint>
#include <string>

namespace korvi::llm {

struct TinyModelShape {
  uint32_t embedding = 64;
  uint32_t layers = 2;
  uint32_t heads = 4;
  uint32_t feedForward = 128;
  uint32_t contextLength = 4096;  // what the model says it was trained for
  uint64_t seed = 1;
};

// The tokenizer-only vocabulary file used when none is named: a
// SentencePiece vocabulary of 32k tokens whose chat template has system,
// user and assistant roles.
std::string defaultTinyModelVocabulary();

// Writes the model to outputPath. Returns an empty string on success, else
// a readable reason.
std::string writeTinyModel(const std::string& vocabularyPath, const std::string& outputPath,
                           const TinyModelShape& shape = {});

}  // namespace korvi::llm
