#include "actions/keyboard.h"

#include <exception>
#include <optional>

#include "actions/message_reader.h"
#include "actions/ui_action.h"

namespace qwibit {
namespace {

// The intake's and the saves' queues; no phone's key is either.
constexpr std::string_view kIntake = "";
constexpr std::string_view kSaves = "saves";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// What a page message tells of the page's mode: realtime edits and Enter
// come only in realtime mode, a whole-text send only in deferred mode; the
// other actions come in either.
std::optional<bool> realtimeModeOf(std::string_view action) {
  if (action == kRealtimeAction || action == "realtimeDelete" || action == kReturnAction || action == kReadAction ||
      action == kStartRealtimeAction) {
    return true;
  }
  if (action == "insert") return false;
  return std::nullopt;
}

}  // namespace

Keyboard::Keyboard(PhoneLink& link, AddressStore& addresses, Reporter report, PageCalls page, std::size_t maxWorkers,
                   RetryTimer retry)
    : link_(link),
      addresses_(addresses),
      report_(std::move(report)),
      page_(std::move(page)),
      queues_(
          maxWorkers + 2, [this](Job& job) { run(job); }, absorb, std::move(retry)) {}

void Keyboard::submit(std::string message) { queues_.push(kIntake, PageMessage{std::move(message)}); }

void Keyboard::deliver(const PhoneAddress& phone, Operation operation) {
  queues_.push(phone.key, std::move(operation));
}

void Keyboard::handleUIAction(std::string_view message) {
  Result<uiAction> read = readUIAction(message);
  if (!read) return report_(read.error());
  PhoneAddress phone = phoneAt(read->IP);
  if (read->Action == kSaveIPAction) return queues_.push(kSaves, SaveAddress{std::move(phone.address)});
  std::string key = phone.key;
  if (const std::optional<bool> realtime = realtimeModeOf(read->Action)) pageRealtime_ = *realtime;
  PhoneAction action{std::move(read->Action), std::move(phone), std::move(read->Text)};
  if (action.name == kReturnAction) return queues_.push(key, PageReturn{std::move(action), ++pageReturns_});
  if (action.name == kReadAction || action.name == kStartRealtimeAction) {
    return queues_.push(key, PageRead{std::move(action), ++pageReads_});
  }
  queues_.push(key, std::move(action));
}

void Keyboard::run(Job& job) {
  try {
    const Status done = std::visit(Overloaded{
                                       [&](PageMessage& m) -> Status {
                                         handleUIAction(m.json);
                                         return {};
                                       },
                                       [&](SaveAddress& s) { return addresses_.save(s.address); },
                                       [&](PhoneAction& a) { return dispatchAction(link_, mirror_, a); },
                                       [&](PageReturn& r) -> Status {
                                         pressReturn(r);
                                         return {};
                                       },
                                       [&](PageRead& r) -> Status {
                                         readForPage(r);
                                         return {};
                                       },
                                       [&](PageStateRequest& r) -> Status {
                                         advance(r);
                                         return {};
                                       },
                                       [&](Operation& op) { return op(link_, mirror_); },
                                   },
                                   job);
    if (!done) report_(done.error());
  } catch (const std::exception& e) {
    report_(Error(e.what()));
  } catch (...) {
    report_(Error("处理操作时发生未知错误"));
  }
}

void Keyboard::pressReturn(const PageReturn& r) {
  PostResult sent = postReturn(link_, mirror_, r.action.phone, r.action.text);
  const bool taken = sent || sent.error().maybeApplied;
  // The alert is asked for first, so that it is up by the time the page has
  // taken the message back.
  Status done = statusOf(std::move(sent));
  if (!done) report_(done.error());
  if (page_.returnSettled) page_.returnSettled(r.number, taken);
}

void Keyboard::readForPage(const PageRead& r) {
  const PhoneAddress& phone = r.action.phone;
  const bool asked = r.action.name == kReadAction;
  std::optional<PhoneText> read;
  // Realtime beginning reads only a phone that nothing was sent to yet, and
  // a phone that can't answer leaves it as it was before reads existed.
  if (asked || !mirror_.known(phone.key)) {
    auto got = readPhoneText(link_, mirror_, phone, r.action.text);
    if (got && *got) {
      read = std::move(**got);
    } else if (asked) {
      report_(got ? Error(std::string(kReadUnsupported)) : std::move(got.error()));
    }
  }
  if (page_.readSettled) page_.readSettled(r.number, read);
}

void Keyboard::pageState(std::function<void(PageState)> done) {
  queues_.push(kIntake, PageStateRequest{.stage = {}, .state = {}, .done = std::move(done)});
}

void Keyboard::advance(PageStateRequest& r) {
  using Stage = PageStateRequest::Stage;
  switch (r.stage) {
    case Stage::intake:
      r.state.realtime = pageRealtime_;
      r.state.returns = pageReturns_;
      r.state.reads = pageReads_;
      r.stage = Stage::saves;
      return queues_.push(kSaves, std::move(r));
    case Stage::saves: {
      // An address that can't be read is none, as at the start.
      r.state.address = addresses_.load().value_or(std::string());
      if (!r.state.realtime) return r.done(std::move(r.state));
      r.stage = Stage::phone;
      const std::string key = phoneAt(r.state.address).key;  // before `r` is moved from
      return queues_.push(key, std::move(r));
    }
    case Stage::phone: {
      // A page that asked for more than the phone took comes back with what
      // it asked for, so that nothing typed is lost.
      Mirror::Entry entry = mirror_.entry(phoneAt(r.state.address).key);
      r.state.text = std::move(entry.behind ? entry.page : entry.text);
      return r.done(std::move(r.state));
    }
  }
}

bool Keyboard::absorb(Job& waiting, Job& incoming) {
  auto* older = std::get_if<PhoneAction>(&waiting);
  auto* newer = std::get_if<PhoneAction>(&incoming);
  if (!older || !newer || older->name != kRealtimeAction || newer->name != kRealtimeAction) return false;
  if (older->phone.address != newer->phone.address) return false;
  older->text = std::move(newer->text);
  return true;
}

}  // namespace qwibit
