#include "device/response_capture.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>

namespace qwibit {
namespace {

// A 2xx body is drained so that its connection stays reusable; past this much
// it is cheaper to drop the connection.
constexpr std::size_t kDrainLimit = 64 * 1024;

void startResponse(Exchange& ex, std::string_view statusLine) {
  // "HTTP/1.1 401 Unauthorized": everything after the version, as written.
  std::string_view rest;
  if (const std::size_t sp = statusLine.find(' '); sp != std::string_view::npos) {
    rest = statusLine.substr(sp + 1);
  }
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  ex.statusText.assign(rest);
  ex.status = 0;
  std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), ex.status);
  ex.body.clear();
  ex.drained = 0;
  ex.tooLong = false;
  ex.inHeaders = true;
}

}  // namespace

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* exchange) {
  auto& ex = *static_cast<Exchange*>(exchange);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
  if (!ex.inHeaders) {
    // Trailer lines after a chunked body also come here; they never start so.
    if (line.starts_with("HTTP/")) startResponse(ex, line);
  } else if (line.empty()) {
    ex.inHeaders = false;
    if (ex.status >= 200) ++ex.completeResponses;
  }
  return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* exchange) {
  auto& ex = *static_cast<Exchange*>(exchange);
  const std::size_t n = size * count;
  if (ex.success() && ex.answerLimit > 0) {
    const std::size_t room = ex.answerLimit - ex.body.size();
    ex.body.append(data, std::min(n, room));
    if (n <= room) return n;
    ex.tooLong = true;
    return 0;
  }
  if (ex.success()) {
    ex.drained += n;
    return ex.drained <= kDrainLimit ? n : 0;
  }
  // A short count ends the transfer: nothing past the limit is read.
  const std::size_t room = ex.bodyLimit - ex.body.size();
  ex.body.append(data, std::min(n, room));
  return n <= room ? n : 0;
}

int onPrerequest(void* attempts, char*, char*, int, int) {
  auto& a = *static_cast<Attempts*>(attempts);
  return ++a.started == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

}  // namespace qwibit
