#include "translate/apertium/leg.h"

#include <filesystem>

namespace korvi::translate {

namespace {

StageLifetime lifetimeOf(const Command& command) {
  if (command.empty()) return StageLifetime::leg;
  std::string program = std::filesystem::path(command[0]).filename().string();
  if (program == "apertium-tagger") return StageLifetime::untilChanged;
  if (program == "lrx-proc") return StageLifetime::recycled;
  return StageLifetime::leg;
}

std::unique_ptr<ProcessChain> startedPipeline(const std::vector<Command>& commands, StageLifetime lifetime,
                                          std::chrono::milliseconds idleTimeout) {
  auto pipeline = std::make_unique<ProcessChain>(commands, idleTimeout, lifetime == StageLifetime::untilChanged);
  std::string ignored;  // a pipeline that cannot start says why at its next request
  pipeline->start(ignored);
  return pipeline;
}

}  // namespace

std::vector<StagePlan> planStages(const std::vector<Command>& commands) {
  std::vector<StagePlan> plans;
  for (const Command& command : commands) {
    StageLifetime lifetime = lifetimeOf(command);
    if (lifetime == StageLifetime::leg && !plans.empty() && plans.back().lifetime == StageLifetime::leg) {
      plans.back().commands.push_back(command);
    } else if (lifetime == StageLifetime::untilChanged) {
      Command watched = command;
      watched.insert(watched.begin() + 1, "-d");
      plans.push_back({{std::move(watched)}, lifetime});
    } else {
      plans.push_back({{command}, lifetime});
    }
  }
  return plans;
}

Leg::Leg(const std::vector<Command>& commands, LegSettings settings) : settings_(settings) {
  for (StagePlan& plan : planStages(commands)) {
    Stage stage;
    stage.lifetime = plan.lifetime;
    stage.commands = std::move(plan.commands);
    stage.current = startedPipeline(stage.commands, stage.lifetime, settings_.idleTimeout);
    stages_.push_back(std::move(stage));
  }
}

ChainReply Leg::run(const std::string& request) {
  std::vector<ProcessChain*> chain;
  for (Stage& stage : stages_) {
    if (stage.lifetime == StageLifetime::untilChanged && stage.current->complained()) {
      // prepareNext() was not called: a changed tagger never serves again.
      std::string ignored;  // runChained says why when it cannot start either
      stage.current->start(ignored);
    }
    chain.push_back(stage.current.get());
  }
  ChainReply reply = ProcessChain::runChained(chain, request);
  for (Stage& stage : stages_) {
    // An empty request would put the programs out of step, and a small one is
    // answered soonest.
    std::string_view input = stage.current->lastRequest();
    if (stage.lifetime == StageLifetime::recycled && reply.ok && !input.empty() &&
        (stage.warmUpRequest.empty() || input.size() < stage.warmUpRequest.size())) {
      stage.warmUpRequest = input;
    }
  }
  return reply;
}

void Leg::prepareNext() {
  for (Stage& stage : stages_) {
    switch (stage.lifetime) {
      case StageLifetime::leg:
        break;
      case StageLifetime::untilChanged:
        if (stage.current->complained() || !stage.current->running()) {
          stage.current = stage.spare ? std::move(stage.spare)
                                      : startedPipeline(stage.commands, stage.lifetime, settings_.idleTimeout);
        }
        // One more waits loaded, so the next change costs no request a wait.
        if (!stage.spare) stage.spare = startedPipeline(stage.commands, stage.lifetime, settings_.idleTimeout);
        break;
      case StageLifetime::recycled:
        if (stage.spare) adoptSpare(stage);
        if (!stage.spare && !stage.warmUpRequest.empty() && stage.current->answered() >= settings_.recycleAfter) {
          stage.spare = startedPipeline(stage.commands, stage.lifetime, settings_.idleTimeout);
          if (stage.spare->running()) {
            stage.spare->sendAhead(stage.warmUpRequest);
          } else {
            stage.spare.reset();
          }
        }
        break;
    }
  }
}

// The spare takes over once it has answered its warm-up; until then the
// current stage goes on serving, a little past its quota.
void Leg::adoptSpare(Stage& stage) {
  switch (stage.spare->pollAhead()) {
    case ProcessChain::Ahead::done:
      stage.current = std::move(stage.spare);
      break;
    case ProcessChain::Ahead::failed:
      stage.spare.reset();  // another is started now
      break;
    case ProcessChain::Ahead::pending:
      break;
  }
}

std::vector<pid_t> Leg::pids() const {
  std::vector<pid_t> pids;
  for (const Stage& stage : stages_) {
    for (pid_t pid : stage.current->pids()) pids.push_back(pid);
  }
  return pids;
}

}  // namespace korvi::translate
