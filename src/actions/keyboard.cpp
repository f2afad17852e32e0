#include "actions/keyboard.h"

#include <exception>

#include "actions/dispatch.h"

namespace qwibit {
namespace {

// The queue of the saves; no phone's key is this.
constexpr std::string_view kSaves = "saves";

}  // namespace

Keyboard::Keyboard(LinkSettings settings, Reporter report, Notifier notify, std::size_t maxWorkers)
    : link_(std::move(settings), std::move(notify)),
      report_(std::move(report)),
      queues_(maxWorkers + 2, [this](Job& job) { run(job); }) {}

void Keyboard::submit(std::string message) {
  queues_.push(DeliveryQueues::kIntake, Job{false, std::move(message), {}, {}});
}

void Keyboard::deliver(const std::string& address, std::function<Status(DeviceLink&, Mirror&)> operation) {
  Job job;
  job.read = true;
  job.operation = std::move(operation);
  queues_.push(phoneKey(address), std::move(job));
}

void Keyboard::run(Job& job) {
  try {
    if (!job.read) {
      Result<uiAction> action = readMessage(job.message);
      if (!action) return report_(action.error());
      const std::string key = action->Action == "saveIP" ? std::string(kSaves) : phoneKey(action->IP);
      queues_.push(key, Job{true, {}, std::move(*action), {}});
      return;
    }
    if (job.action.Action == "saveIP") {
      if (Status saved = addresses_.save(job.action.IP); !saved) report_(saved.error());
      return;
    }
    Status done = job.operation ? job.operation(link_, mirror_) : dispatchAction(link_, mirror_, job.action);
    if (!done) report_(done.error());
  } catch (const std::exception& e) {
    report_(Error(e.what()));
  } catch (...) {
    report_(Error("处理操作时发生未知错误"));
  }
}

}  // namespace qwibit
