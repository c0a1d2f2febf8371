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
    PipelineReply reply = stage.current->run(request);
    // The next request's process loads while this request goes on.
    std::string ignored;
    stage.current->start(ignored);
    return reply;
  }
  if (stage.spare) adoptSpare(stage);
  PipelineReply reply = stage.current->run(request);
  // An empty request would put the programs out of step, and a small one is
  // answered soonest.
  if (reply.ok && !request.empty() && (stage.warmUpRequest.empty() || request.size() < stage.warmUpRequest.size())) {
    stage.warmUpRequest = request;
  }
  if (!stage.spare && !stage.warmUpRequest.empty() && stage.current->answered() >= settings_.recycleAfter) {
    stage.spare = std::make_unique<Pipeline>(stage.commands, settings_.idleTimeout);
    std::string ignored;
    if (stage.spare->start(ignored)) {
      stage.spare->sendAhead(stage.warmUpRequest);
    } else {
      stage.spare.reset();
    }
  }
  return reply;
}

// The spare takes over once it has answered its warm-up; until then the
// current stage goes on serving, a little past its quota.
void Leg::adoptSpare(Stage& stage) {
  switch (stage.spare->pollAhead()) {
    case Pipeline::Ahead::done:
      stage.current = std::move(stage.spare);
      break;
    case Pipeline::Ahead::failed:
      stage.spare.reset();  // another is started after this request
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
