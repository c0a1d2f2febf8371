#include "translate/apertium/leg.h"

#include <filesystem>

namespace korvi::translate {

namespace {

bool isTagger(const Command& command) {
  return !command.empty() && std::filesystem::path(command[0]).filename() == "apertium-tagger";
}

}  // namespace

std::vector<StagePlan> planStages(const std::vector<Command>& commands) {
  std::vector<StagePlan> plans;
  for (const Command& command : commands) {
    if (isTagger(command)) {
      plans.push_back({{command}, true});
    } else if (plans.empty() || plans.back().freshPerRequest) {
      plans.push_back({{command}, false});
    } else {
      plans.back().commands.push_back(command);
    }
  }
  return plans;
}

Leg::Leg(const std::vector<Command>& commands, LegSettings settings) : settings_(settings) {
  for (StagePlan& plan : planStages(commands)) {
    Stage stage;
    stage.freshPerRequest = plan.freshPerRequest;
    stage.commands = std::move(plan.commands);
    stage.current = std::make_unique<Pipeline>(stage.commands, settings_.idleTimeout);
    std::string ignored;  // a stage that cannot start says why at its first request
    stage.current->start(ignored);
    stages_.push_back(std::move(stage));
  }
}

PipelineReply Leg::run(const std::string& request) {
  PipelineReply reply{true, request, {}};
  for (Stage& stage : stages_) {
    reply = runStage(stage, reply.output);
    if (!reply.ok) break;
  }
  return reply;
}

PipelineReply Leg::runStage(Stage& stage, const std::string& request) {
  if (stage.freshPerRequest) {
    std::string ignored;  // run() says why when it cannot start either
    if (stage.used) stage.current->start(ignored);  // prepareNext() was not called
    stage.used = true;
    return stage.current->run(request);
  }
  PipelineReply reply = stage.current->run(request);
  // An empty request would put the programs out of step, and a small one is
  // answered soonest.
  if (reply.ok && !request.empty() && (stage.warmUpRequest.empty() || request.size() < stage.warmUpRequest.size())) {
    stage.warmUpRequest = request;
  }
  return reply;
}

void Leg::prepareNext() {
  for (Stage& stage : stages_) {
    std::string ignored;  // a stage that cannot start says why at its next request
    if (stage.freshPerRequest) {
      // Two taggers wait ready, so that even a request that follows at once
      // finds one that has loaded its data.
      if (stage.used) {
        if (stage.spare) {
          stage.current = std::move(stage.spare);
        } else {
          stage.current->start(ignored);
        }
        stage.used = false;
      }
      if (!stage.spare) {
        stage.spare = std::make_unique<Pipeline>(stage.commands, settings_.idleTimeout);
        stage.spare->start(ignored);
      }
      continue;
    }
    if (stage.spare) adoptSpare(stage);
    if (!stage.spare && !stage.warmUpRequest.empty() && stage.current->answered() >= settings_.recycleAfter) {
      stage.spare = std::make_unique<Pipeline>(stage.commands, settings_.idleTimeout);
      if (stage.spare->start(ignored)) {
        stage.spare->sendAhead(stage.warmUpRequest);
      } else {
        stage.spare.reset();
      }
    }
  }
}

// The spare takes over once it has answered its warm-up; until then the
// current stage goes on serving, a little past its quota.
void Leg::adoptSpare(Stage& stage) {
  switch (stage.spare->pollAhead()) {
    case Pipeline::Ahead::done:
      stage.current = std::move(stage.spare);
      break;
    case Pipeline::Ahead::failed:
      stage.spare.reset();  // another is started now
      break;
    case Pipeline::Ahead::pending:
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
