// korvi-llm-tiny-model OUTPUT.gguf [VOCABULARY.gguf]
// Writes a small model with random weights that the llama backend can load:
// enough to run korvi-llm-translate end to end without a real model file.
#include <cstdio>
#include <string>

#include "llm-translate/model/llama/tiny_model.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.gguf [VOCABULARY.gguf]\n", argv[0]);
    return 64;
  }
  const std::string vocabulary = argc == 3 ? argv[2] : korvi::llm::defaultTinyModelVocabulary();
  const std::string failure = korvi::llm::writeTinyModel(vocabulary, argv[1]);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  return 0;
}
