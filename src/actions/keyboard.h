// What the desktop keyboard holds while it runs: the realtime mirror and the
// delivery queues, over the phone link and the address store it is given.
// `Run` makes one and hands it to the shell's bridge; tests and qwibit-send
// make their own.
//
// A page message goes one way: submit() puts it in the intake queue;
// handleUIAction reads it there and hands it, once, to the queue of the
// saves or of the phone it is for; that queue's worker saves it or
// dispatches it to the phone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "actions/delivery.h"
#include "actions/dispatch.h"
#include "actions/mirror.h"
#include "actions/read_text.h"
#include "config/address_store.h"
#include "device/phone_link.h"

namespace qwibit {

class Keyboard {
 public:
  // Receives the error of every failed action, on a worker thread.
  using Reporter = std::function<void(const Error&)>;
  // Work of a program's own for one phone, run in that phone's queue.
  using Operation = std::function<Status(PhoneLink&, Mirror&)>;
  // Hears how each "return" the page submitted (its realtime Enter) ended,
  // on a worker thread: its number, counted from 1 in the order submitted,
  // and whether the phone took the key or may have. One it certainly did not
  // take leaves the message unsent, for the page to take back.
  using ReturnSettled = std::function<void(std::uint64_t number, bool taken)>;
  // Hears how each read the page asked for ("read", "startRealtime") ended,
  // on a worker thread: its number, counted from 1 in the order submitted,
  // and what it brought; nullopt when nothing was read (the phone was known
  // already, does not offer the read, or failed), the page's text then
  // staying as it is.
  using ReadSettled = std::function<void(std::uint64_t number, const std::optional<PhoneText>& read)>;
  // What the page hears back.
  struct PageCalls {
    ReturnSettled returnSettled;
    ReadSettled readSettled;
  };

  // Workers at most: the intake, the saves and up to this many phones at once. A further
  // phone with work waits for a free worker (at most one request's time
  // limit, 5 s, while every worker is held by a phone that does not answer).
  static constexpr std::size_t kMaxWorkers = 16;

  // `link` and `addresses` must outlive the keyboard. `retry`, when given,
  // tries again to start a worker that failed to (DeliveryQueues).
  Keyboard(PhoneLink& link, AddressStore& addresses, Reporter report, PageCalls page = {},
           std::size_t maxWorkers = kMaxWorkers, RetryTimer retry = {});
  // Waits for the queued work to end and for the worker threads to exit.
  ~Keyboard() = default;
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Takes one UI action message (JSON text) and returns at once. Messages
  // are read in the order given; each phone's actions run one at a time in
  // that order, consecutive waiting "realtime" messages for one address
  // collapsing into the newest. Saves run in that order too, in a queue of
  // their own, so that no edit waits for the disk. Any thread; the shells
  // call it on the main thread.
  void submit(std::string message);

  // Runs `operation` in the queue of `phone`, after everything submitted for
  // that phone before it; its error is reported. For programs that speak to
  // the phone without a page (qwibit-send).
  void deliver(const PhoneAddress& phone, Operation operation);

  // Blocks until every message submitted so far has been carried out.
  void waitIdle() { queues_.waitIdle(); }

  // The same, but no later than `deadline`; false if work was left.
  bool waitIdleUntil(std::chrono::steady_clock::time_point deadline) { return queues_.waitIdleUntil(deadline); }

  // What a page made afresh shows, as far as the messages tell: the address
  // saved last, the mode, and in realtime mode the text that the mirror
  // says that address's phone holds or, when a refused edit left it behind,
  // the page's text, which the next edit then brings to the phone.
  struct PageState {
    std::string address;
    // The page's last message that only one mode posts was a realtime one
    // ("realtime", "realtimeDelete", "return"); false when it was "insert"
    // or when there was none.
    bool realtime = false;
    std::string text;           // in realtime mode; empty otherwise
    std::uint64_t returns = 0;  // the page's "return" messages so far
    std::uint64_t reads = 0;    // the page's reads so far
  };

  // Calls `done`, on a worker thread, with the page's state once every
  // message submitted before has been read, every save before has been made
  // and, in realtime mode, that phone's actions before have been carried
  // out. For a page made again after its web process ended. Any thread.
  void pageState(std::function<void(PageState)> done);

  std::size_t workers() const { return queues_.workers(); }          // running now
  std::size_t peakWorkers() const { return queues_.peakWorkers(); }  // most at once so far

 private:
  struct PageMessage {  // still to be read, in the intake queue
    std::string json;
  };
  struct SaveAddress {  // in the saves queue
    std::string address;
  };
  struct PageReturn {  // a "return" whose outcome the page hears
    PhoneAction action;
    std::uint64_t number;
  };
  struct PageRead {  // a read whose outcome the page hears
    PhoneAction action;
    std::uint64_t number;
  };
  struct PageStateRequest {  // goes through the intake, the saves and the phone in turn
    enum class Stage { intake, saves, phone } stage = Stage::intake;
    PageState state;
    std::function<void(PageState)> done;
  };
  using Job = std::variant<PageMessage, SaveAddress, PhoneAction, PageReturn, PageRead, PageStateRequest, Operation>;

  // Reads one page message and hands it to the queue it belongs to.
  void handleUIAction(std::string_view message);
  void run(Job& job);
  // Carries out a page's "return", reports its error and tells the page.
  void pressReturn(const PageReturn& r);
  // Reads the phone's text for the page, reports what 取回 must and tells
  // the page.
  void readForPage(const PageRead& r);
  // Fills in what the request's stage knows and passes it on.
  void advance(PageStateRequest& r);
  // A waiting realtime text for an address gives way to a newer one: each
  // carries the page's whole text, so one edit to the newest is the same as
  // the two.
  static bool absorb(Job& waiting, Job& incoming);

  PhoneLink& link_;
  AddressStore& addresses_;
  Mirror mirror_;
  Reporter report_;
  PageCalls page_;
  std::uint64_t pageReturns_ = 0;  // the intake's alone
  std::uint64_t pageReads_ = 0;    // the intake's alone
  bool pageRealtime_ = false;      // the intake's alone
  DeliveryQueues<Job> queues_;     // last: its destructor waits for jobs that use the rest
};

}  // namespace qwibit
