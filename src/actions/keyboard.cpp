#include "actions/keyboard.h"

#include <exception>

#include "actions/dispatch.h"
#include "config/last_ip.h"
#include "device/endpoint_url.h"

namespace qwibit {
namespace {

// The queue of the phone that an address reaches. An address that reaches
// none fails alone, but still in order with the mirror actions of the same
// address text.
std::string queueKey(const std::string& address) {
  auto origin = phoneOrigin(address);
  return origin ? std::move(*origin) : "invalid " + address;
}

}  // namespace

Keyboard::Keyboard(LinkSettings settings, Reporter report, std::size_t maxWorkers)
    : link_(std::move(settings)), report_(std::move(report)), queues_(maxWorkers + 1, [this](Job& job) { run(job); }) {}

void Keyboard::submit(std::string message) {
  queues_.push(DeliveryQueues::kIntake, Job{false, std::move(message), {}, {}});
}

void Keyboard::deliver(const std::string& address, std::function<Status(DeviceLink&, Mirror&)> operation) {
  Job job;
  job.read = true;
  job.operation = std::move(operation);
  queues_.push(queueKey(address), std::move(job));
}

void Keyboard::run(Job& job) {
  try {
    if (!job.read) {
      Result<uiAction> action = readMessage(job.message);
      if (!action) return report_(action.error());
      // Saves are made here, in the order the page posted them.
      if (action->Action == "saveIP") {
        if (Status saved = saveIP(action->IP); !saved) report_(saved.error());
        return;
      }
      const std::string key = queueKey(action->IP);
      queues_.push(key, Job{true, {}, std::move(*action), {}});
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
