#pragma once
// One leg of a route: the programs of one Apertium mode as a row of stages,
// each a chain of processes, the request's stream handed from one stage to
// the next. Two things keep every request as a one-shot run of the engine
// would translate it, for the whole life of the service:
// - the part-of-speech tagger carries its state from one null-flushed
//   request to the next, so it is a stage of its own and a fresh tagger
//   serves each request (started after the previous one, ahead of need);
// - some programs grow with every request, so a long-running stage is
//   replaced after serving recycleAfter requests by a fresh one started and
//   warmed up ahead of time; no request waits for it.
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

  // The engine's processes serving the next request (spares being warmed up not included).
  std::vector<pid_t> pids() const;

 private:
  struct Stage {
    bool freshPerRequest = false;
    std::vector<Command> commands;
    std::unique_ptr<Pipeline> current;
    std::unique_ptr<Pipeline> spare;
    std::string warmUpRequest;  // the smallest request this stage answered, to warm up its spare
  };

  PipelineReply runStage(Stage& stage, const std::string& request);
  void adoptSpare(Stage& stage);

  LegSettings settings_;
  std::vector<Stage> stages_;
};

}  // namespace korvi::translate
