#pragma once
// One leg of a route: the programs of one Apertium mode as a row of stages,
// each a chain of processes, the request's stream flowing from one stage to
// the next as it comes. Two of the engine's programs must not simply run for
// the service's whole life if every request is to be translated as a
// one-shot run of the engine translates it:
// - the part-of-speech tagger (apertium-tagger) changes its own model while
//   it tags: a word of an ambiguity class it was not trained on overwrites
//   its open-class set (about one chat phrase in eight: "Bonjour." does).
//   It says so on standard error when given -d, so it is a stage of its own,
//   watched, and a fresh tagger takes over after any request it complained
//   about;
// - the lexical selection program (lrx-proc) grows with every request
//   (~5 KB), so it is a stage of its own, replaced after serving
//   recycleAfter requests by a fresh one started and warmed up ahead of time.
// prepareNext(), between requests, puts those fresh processes in place and
// starts the next ones, so no request waits for one to load. The other
// programs run as long as the leg.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <vector>

#include "translate/apertium/process_chain.h"

namespace korvi::translate {

struct LegSettings {
  std::chrono::milliseconds idleTimeout{10000};
  int recycleAfter = 500;
};

enum class StageLifetime {
  leg,           // runs as long as the leg (restarted only when it fails)
  untilChanged,  // replaced after any request it wrote to standard error for
  recycled,      // replaced after recycleAfter requests
};

struct StagePlan {
  std::vector<Command> commands;
  StageLifetime lifetime = StageLifetime::leg;
};

// Cuts the programs of a mode into stages: each tagger (given -d, so that
// it reports what changes its model) and each lexical selection program
// alone, the programs between them together.
std::vector<StagePlan> planStages(const std::vector<Command>& commands);

class Leg {
 public:
  // Starts every stage at once, so they load their data side by side.
  Leg(const std::vector<Command>& commands, LegSettings settings);

  ChainReply run(const std::string& request);

  // Gets ready for the next request: a fresh tagger in place of one that
  // complained, a spare started for a stage that has served its quota, a
  // spare that has answered its warm-up in place of the stage it replaces.
  void prepareNext();

  // The engine's processes serving the next request (spares not included).
  std::vector<pid_t> pids() const;

 private:
  struct Stage {
    StageLifetime lifetime = StageLifetime::leg;
    std::vector<Command> commands;
    std::unique_ptr<ProcessChain> current;
    // The next tagger, loaded and waiting (untilChanged), or the replacement
    // being warmed up (recycled).
    std::unique_ptr<ProcessChain> spare;
    std::string warmUpRequest;  // recycled: the smallest request it answered, to warm up its spare
  };

  void adoptSpare(Stage& stage);

  LegSettings settings_;
  std::vector<Stage> stages_;
};

}  // namespace korvi::translate
