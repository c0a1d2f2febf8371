#pragma once
// One leg of a route: the programs of one Apertium mode as a row of stages,
// each a chain of processes, the request's stream handed from one stage to
// the next. Two things keep every request as a one-shot run of the engine
// would translate it, for the whole life of the service:
// - the part-of-speech tagger changes its own model while it tags (a word
//   of an ambiguity class it was not trained on overwrites its open-class
//   set), so it is a stage of its own and a fresh tagger serves each request;
// - some programs grow with every request (lrx-proc, ~6 KB each), so a
//   long-running stage is replaced after serving recycleAfter requests by a
//   fresh one started and warmed up ahead of time.
// prepareNext(), between requests, starts those fresh processes, so no
// request waits for one.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <vector>

#include "translate/apertium/pipeline.h"

namespace korvi::translate {

struct LegSettings {
  std::chrono::milliseconds idleTimeout{10000};
  int recycleAfter = 500;
};

struct StagePlan {
  std::vector<Command> commands;
  bool freshPerRequest = false;
};

// Cuts the programs of a mode into stages: each tagger alone, the programs
// between taggers together.
std::vector<StagePlan> planStages(const std::vector<Command>& commands);

class Leg {
 public:
  // Starts every stage at once, so they load their data side by side.
  Leg(const std::vector<Command>& commands, LegSettings settings);

  PipelineReply run(const std::string& request);

  // Gets ready for the next request: a fresh tagger in place of the one
  // used, a spare started for a stage that has served its quota, a spare
  // that has answered its warm-up in place of the stage it replaces.
  void prepareNext();

  // The engine's processes serving the next request (spares not included).
  std::vector<pid_t> pids() const;

 private:
  struct Stage {
    bool freshPerRequest = false;
    std::vector<Command> commands;
    std::unique_ptr<Pipeline> current;
    std::unique_ptr<Pipeline> spare;  // a fresh-per-request stage: the one after current
    bool used = false;  // a fresh-per-request stage that has served its request
    std::string warmUpRequest;  // the smallest request this stage answered, to warm up its spare
  };

  PipelineReply runStage(Stage& stage, const std::string& request);
  void adoptSpare(Stage& stage);

  LegSettings settings_;
  std::vector<Stage> stages_;
};

}  // namespace korvi::translate
