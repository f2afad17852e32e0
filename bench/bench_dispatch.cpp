// Message handling as the user feels it: how long handing a message over
// (Keyboard::submit, what the shells call) keeps its caller (the main thread), and how long after it returns the
// request of a "realtime" message with a 100 KiB text reaches a phone on loopback that keeps connections alive.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actions/keyboard.h"
#include "actions/message_reader.h"
#include "config/address_store.h"
#include "config/last_ip.h"
#include "device/device_link.h"
#include "device/raw_http_server.h"
#include "text/json_escape.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> alertCount{0};

// The app's keyboard, as Run makes it; never destroyed.
qwibit::Keyboard& keyboard() {
  static qwibit::Keyboard* const k = [] {
    auto* link = new qwibit::DeviceLink(qwibit::linkSettingsFromEnvironment());
    auto* addresses = new qwibit::AddressStore(qwibit::ipConfigPath());
    return new qwibit::Keyboard(*link, *addresses, [](const qwibit::Error&) { ++alertCount; });
  }();
  return *k;
}

// The arrival time of every request, in arrival order.
class Arrivals {
 public:
  void add() {
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard lock(mu_);
      times_.push_back(now);
    }
    cv_.notify_all();
  }
  // The arrival of request number n (from 1), or nothing after 10 seconds.
  std::optional<Clock::time_point> waitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return times_.size() >= n; })) return std::nullopt;
    return times_[n - 1];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> times_;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

std::string hundredKiB() {
  std::string text;
  while (text.size() < 100 * 1024) text += "Hello, 你好 world \U0001F44D. ";
  return text;
}

// Arg 0: one address, each text one character longer than the one before
// (the diff runs over 100 KiB, a small edit travels). Arg 1: a new address
// each time (the whole 100 KiB text travels).
void BM_RealtimeLatency(benchmark::State& state) {
  const bool wholeText = state.range(0) == 1;
  Arrivals arrivals;
  qwibit::test::RawHttpServer phone(
      [&](const qwibit::test::RawRequest&) {
        arrivals.add();
        return std::optional<std::string>(qwibit::test::rawResponse("204 No Content", ""));
      },
      /*record=*/false);
  keyboard();
  const int alertsBefore = alertCount.load();
  static std::atomic<int> run{0};
  const std::string base = hundredKiB();
  const std::string prefix = "http://" + phone.address() + std::string(static_cast<std::size_t>(++run), '/');

  std::vector<double> latency, returns;
  std::size_t n = 0;
  for (auto _ : state) {
    ++n;
    const std::string address = wholeText ? prefix + std::string(n, '/') : prefix;
    std::string text = base;
    text.append(n % 100, 'x');
    const std::string message =
        R"({"action":"realtime","ip":)" + qwibit::jsonQuote(address) + R"(,"text":)" + qwibit::jsonQuote(text) + "}";

    const Clock::time_point start = Clock::now();
    keyboard().submit(message);
    const Clock::time_point returned = Clock::now();
    const std::optional<Clock::time_point> arrived = arrivals.waitFor(n);
    if (!arrived) {
      state.SkipWithError("a request did not arrive");
      break;
    }
    const std::chrono::duration<double> wait = *arrived - returned;
    state.SetIterationTime(wait.count());
    latency.push_back(std::chrono::duration<double, std::micro>(wait).count());
    returns.push_back(std::chrono::duration<double, std::micro>(returned - start).count());
  }
  if (alertCount.load() != alertsBefore) state.SkipWithError("a message failed (see the alert count)");
  if (!latency.empty()) {
    state.counters["arrive_p50_us"] = percentile(latency, 0.50);
    state.counters["arrive_p99_us"] = percentile(latency, 0.99);
    state.counters["return_p50_us"] = percentile(returns, 0.50);
    state.counters["return_p99_us"] = percentile(returns, 0.99);
    state.counters["connections"] = phone.connectionsAccepted();
  }
  state.SetLabel(wholeText ? "whole 100 KiB text sent" : "100 KiB text diffed, edit sent");
}

// One step of the above on its own: reading the 100 KiB message.
void BM_ReadUIAction(benchmark::State& state) {
  const std::string message =
      R"({"action":"realtime","ip":"192.168.1.10","text":)" + qwibit::jsonQuote(hundredKiB()) + "}";
  for (auto _ : state) {
    qwibit::Result<qwibit::uiAction> read = qwibit::readUIAction(message);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

// The caller's cost alone, for a message that sends nothing.
void BM_SubmitReturn(benchmark::State& state) {
  keyboard();
  const std::string message = R"({"action":"insert","ip":"127.0.0.1:9","text":""})";
  for (auto _ : state) keyboard().submit(message);
  keyboard().waitIdle();
}

// Requests that reach a phone answering in 600 ms while 20 keys are typed
// 100 ms apart: waiting edits collapse into the newest.
void BM_KeysToASlowPhone(benchmark::State& state) {
  keyboard();
  std::atomic<int> requests{0};
  qwibit::test::RawHttpServer phone(
      [&](const qwibit::test::RawRequest&) {
        ++requests;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return std::optional<std::string>(qwibit::test::rawResponse("204 No Content", ""));
      },
      /*record=*/false);
  for (auto _ : state) {
    requests = 0;
    std::string text;
    for (int key = 0; key < 20; ++key) {
      text += static_cast<char>('a' + key);
      keyboard().submit(R"({"action":"realtime","ip":")" + phone.address() + R"(","text":")" + text + "\"}");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    keyboard().waitIdle();
  }
  state.counters["requests_for_20_keys"] = requests.load();
}

BENCHMARK(BM_RealtimeLatency)->Arg(0)->Arg(1)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadUIAction)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SubmitReturn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeysToASlowPhone)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
