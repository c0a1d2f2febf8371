/*
 * Writes a llama-architecture GGUF model file and returns an empty string on success, otherwise a
 * readable reason. It first validates the shape, then copies only the tokenizer keys of a
 * vocabulary file and adds the architecture keys. It lists the tensors in a fixed plan and
 * allocates one ggml context sized for all of them. Weights are filled in plan order from a single
 * seeded WeightSource, so the same seed, shape and vocabulary always produce identical weights.
 * The tokenizer, metadata and tensors are then written in one call.
 */
#include "llm-translate/model/llama/tiny_model.h"

#include <ggml.h>
#include <gguf.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

namespace korvi::llm {

namespace {

// These deleters let unique_ptr free the gguf and ggml contexts on every early return of
// writeTinyModel.
struct GgufDeleter {
  void operator()(gguf_context* context) const { gguf_free(context); }
};
struct GgmlDeleter {
  void operator()(ggml_context* context) const { ggml_free(context); }
};
using GgufPointer = std::unique_ptr<gguf_context, GgufDeleter>;
using GgmlPointer = std::unique_ptr<ggml_context, GgmlDeleter>;

// Uniform values in [-scale, scale) from a generator whose output the C++
// standard fixes, so the weights are the same with every standard library.
class WeightSource {
 public:
  explicit WeightSource(uint64_t seed) : engine_(seed) {}
  float next(float scale) {
    // Keeping the top 53 bits and multiplying by 2^-53 gives a double in [0, 1). The mapping then
    // spans [-scale, scale): an output of 0 gives -scale, and the largest output gives just under
    // scale.
    const double unit = static_cast<double>(engine_() >> 11) * 0x1.0p-53;
    return static_cast<float>((unit * 2.0 - 1.0) * scale);
  }

 private:
  std::mt19937_64 engine_;
};

// A planned tensor holds columns * rows floats. Norm tensors are filled with 1.0 instead of random
// values.
struct TensorPlan {
  std::string name;
  int64_t columns;  // ggml's ne0
  int64_t rows;     // ggml's ne1, 1 for vectors
  bool isNorm;
};

// The plan holds three model-wide tensors, then nine per layer; the default two layers give 3 + 18
// = 21 tensors. This order fixes the sequence in which weights are drawn, so reordering it changes
// every weight.
std::vector<TensorPlan> tensorPlan(const TinyModelShape& shape, int64_t vocabularySize) {
  const int64_t e = shape.embedding;
  const int64_t ff = shape.feedForward;
  std::vector<TensorPlan> plan = {
      {"token_embd.weight", e, vocabularySize, false},
      {"output_norm.weight", e, 1, true},
      // A separate output layer: with tied embeddings the model tends to
      // repeat its input token, which would make every test reply alike.
      {"output.weight", e, vocabularySize, false},
  };
  for (uint32_t layer = 0; layer < shape.layers; ++layer) {
    const std::string prefix = "blk." + std::to_string(layer) + ".";
    plan.push_back({prefix + "attn_norm.weight", e, 1, true});
    plan.push_back({prefix + "attn_q.weight", e, e, false});
    plan.push_back({prefix + "attn_k.weight", e, e, false});
    plan.push_back({prefix + "attn_v.weight", e, e, false});
    plan.push_back({prefix + "attn_output.weight", e, e, false});
    plan.push_back({prefix + "ffn_norm.weight", e, 1, true});
    plan.push_back({prefix + "ffn_gate.weight", e, ff, false});
    plan.push_back({prefix + "ffn_up.weight", e, ff, false});
    plan.push_back({prefix + "ffn_down.weight", ff, e, false});
  }
  return plan;
}

// Sharp attention (large query and key weights) lets every prompt token
// weigh on the reply, so that different prompts give different replies.
float weightScale(const TensorPlan& tensor) {
  // Example with 64 columns: base is 0.125, query and key weights get 0.5, and other matrices get
  // 0.2125. The token embedding gets 1.0 whatever its width.
  const float base = 1.0f / std::sqrt(static_cast<float>(tensor.columns));
  if (tensor.name == "token_embd.weight") return 1.0f;
  if (tensor.name.find("attn_q") != std::string::npos || tensor.name.find("attn_k") != std::string::npos) {
    return base * 4.0f;
  }
  return base * 1.7f;
}

}  // namespace

std::string defaultTinyModelVocabulary() {
#ifdef KORVI_LLAMA_VOCAB_DIR
  return std::string(KORVI_LLAMA_VOCAB_DIR) + "/ggml-vocab-phi-3.gguf";
#else
  return "ggml-vocab-phi-3.gguf";
#endif
}

std::string writeTinyModel(const std::string& vocabularyPath, const std::string& outputPath,
                           const TinyModelShape& shape) {
  // Example: embedding 64 with 4 heads gives a head size of 16, which is even, so it is accepted.
  // With 5 heads, 64 does not divide evenly, so it is rejected.
  if (shape.embedding == 0 || shape.heads == 0 || shape.embedding % shape.heads != 0 ||
      (shape.embedding / shape.heads) % 2 != 0 || shape.layers == 0 || shape.feedForward == 0) {
    return "the embedding must be a non-zero multiple of twice the number of heads";
  }
  gguf_init_params readParams{};
  // Only the key-value metadata is needed, so no tensor data is allocated and no ggml context is
  // requested.
  readParams.no_alloc = true;
  readParams.ctx = nullptr;
  GgufPointer vocabulary(gguf_init_from_file(vocabularyPath.c_str(), readParams));
  if (!vocabulary) return "cannot read the vocabulary file " + vocabularyPath;
  const int64_t tokensKey = gguf_find_key(vocabulary.get(), "tokenizer.ggml.tokens");
  if (tokensKey < 0) return "the vocabulary file has no token list: " + vocabularyPath;
  // The length of the token array sets both llama.vocab_size and the row count of the embedding
  // and output tensors.
  const auto vocabularySize = static_cast<int64_t>(gguf_get_arr_n(vocabulary.get(), tokensKey));

  GgufPointer model(gguf_init_empty());
  // Everything of the tokenizer (tokens, scores, types, special ids, chat
  // template); the architecture's own keys of the source are dropped.
  gguf_set_kv(model.get(), vocabulary.get());
  // Keys are collected first and removed afterwards, because removing during the index loop would
  // shift the indices still to be visited.
  std::vector<std::string> dropped;
  for (int64_t i = 0; i < gguf_get_n_kv(model.get()); ++i) {
    const std::string key = gguf_get_key(model.get(), i);
    if (!std::string_view(key).starts_with("tokenizer.")) dropped.push_back(key);
  }
  for (const auto& key : dropped) gguf_remove_key(model.get(), key.c_str());

  gguf_set_val_str(model.get(), "general.architecture", "llama");
  gguf_set_val_str(model.get(), "general.name", "korvi-tiny");
  gguf_set_val_u32(model.get(), "general.file_type", 0);  // all F32
  gguf_set_val_u32(model.get(), "llama.vocab_size", static_cast<uint32_t>(vocabularySize));
  gguf_set_val_u32(model.get(), "llama.context_length", shape.contextLength);
  gguf_set_val_u32(model.get(), "llama.embedding_length", shape.embedding);
  gguf_set_val_u32(model.get(), "llama.block_count", shape.layers);
  gguf_set_val_u32(model.get(), "llama.feed_forward_length", shape.feedForward);
  gguf_set_val_u32(model.get(), "llama.attention.head_count", shape.heads);
  gguf_set_val_u32(model.get(), "llama.attention.head_count_kv", shape.heads);
  // The rotary dimension is the per-head size, for example 64 / 4 = 16.
  gguf_set_val_u32(model.get(), "llama.rope.dimension_count", shape.embedding / shape.heads);
  gguf_set_val_f32(model.get(), "llama.rope.freq_base", 10000.0f);
  gguf_set_val_f32(model.get(), "llama.attention.layer_norm_rms_epsilon", 1e-5f);

  const auto plan = tensorPlan(shape, vocabularySize);
  // Each tensor needs its ggml overhead, its float data and a margin of 64 bytes. A 64-by-32000
  // embedding, for instance, needs 8,192,000 data bytes.
  size_t bytes = 0;
  for (const auto& tensor : plan) {
    bytes += ggml_tensor_overhead() + static_cast<size_t>(tensor.columns * tensor.rows) * sizeof(float) + 64;
  }
  ggml_init_params tensorParams{};
  tensorParams.mem_size = bytes;
  tensorParams.mem_buffer = nullptr;
  // no_alloc is false, so tensor data lives inside this context and created->data can be written
  // directly below.
  tensorParams.no_alloc = false;
  GgmlPointer tensors(ggml_init(tensorParams));
  if (!tensors) return "cannot allocate the model's weights";

  WeightSource weights(shape.seed);
  for (const auto& tensor : plan) {
    ggml_tensor* created =
        tensor.rows == 1 ? ggml_new_tensor_1d(tensors.get(), GGML_TYPE_F32, tensor.columns)
                         : ggml_new_tensor_2d(tensors.get(), GGML_TYPE_F32, tensor.columns, tensor.rows);
    ggml_set_name(created, tensor.name.c_str());
    auto* data = static_cast<float*>(created->data);
    const int64_t count = tensor.columns * tensor.rows;
    const float scale = weightScale(tensor);
    for (int64_t i = 0; i < count; ++i) {
      // Norm tensors draw nothing from the generator, so they do not shift the random values of
      // the tensors after them.
      data[i] = tensor.isNorm ? 1.0f : weights.next(scale);
    }
    // The tensor's data lives in the tensors context. Both pointers stay alive until the function
    // ends, so the data is still there at the write below.
    gguf_add_tensor(model.get(), created);
  }

  // The final argument false writes the tensor data as well as the metadata.
  if (!gguf_write_to_file(model.get(), outputPath.c_str(), false)) {
    return "cannot write the model file " + outputPath;
  }
  return {};
}

}  // namespace korvi::llm
