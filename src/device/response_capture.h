// What libcurl's callbacks learn about one exchange of a request: the
// response's status line and the body kept of it, and how many times the
// request started out. Only the transport's own files include this.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qwibit {

// The response under way. With redirects followed, every response's header
// block passes by; only the last counts. Passed as CURLOPT_HEADERDATA and
// CURLOPT_WRITEDATA with onHeader and onBody.
struct Exchange {
  std::size_t bodyLimit = 0;    // bytes kept of a body outside 2xx
  std::size_t answerLimit = 0;  // bytes kept of a 2xx body; 0 drains it
  long status = 0;
  std::string statusText;  // "401 Unauthorized", as the peer wrote it
  std::string body;
  std::size_t drained = 0;
  bool tooLong = false;  // a kept 2xx body went past answerLimit
  bool inHeaders = false;
  long completeResponses = 0;  // final (non-1xx) header blocks received

  bool success() const { return status >= 200 && status <= 299; }
};

// CURLOPT_HEADERFUNCTION: status lines and the end of each header block.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* exchange);

// CURLOPT_WRITEFUNCTION: keeps up to bodyLimit bytes of a body outside 2xx,
// and up to answerLimit of a 2xx body or, with none, drains it (up to a
// limit) so that its connection stays reusable; past a limit it ends the
// transfer.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* exchange);

// Counts libcurl's attempts to send one request. libcurl sends a request again
// on a fresh connection when a kept-alive one dies before answering; by then
// the first copy has left and the phone may have acted on it, so a second
// attempt is stopped before it leaves. Passed as CURLOPT_PREREQDATA with
// onPrerequest.
struct Attempts {
  int started = 0;
};

int onPrerequest(void* attempts, char*, char*, int, int);

}  // namespace qwibit
