#include "device/http_transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/handle.h"
#include "device/raw_http_server.h"
#include "support/refusing_port.h"

namespace qwibit {
namespace {

using test::RawHttpServer;
using test::RawRequest;
using test::rawResponse;
using test::RefusingPort;

// The other fields of HttpRequest, such as timeout, keep their defaults; a test that needs another
// value changes the returned request before it sends it.
HttpRequest post(const std::string& url, std::string_view body = R"({"text":"hi"})") {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.contentType = "application/json;charset=UTF-8";
  r.body = body;
  return r;
}

// The rows share one transport, so the empty and the big body may also go out on a connection that
// an earlier row left open.
TEST(HttpTransport, SendsOneContentTypeAndAWholeBody) {
  // libcurl asks "Expect: 100-continue" (and waits) from 1 MiB on.
  const std::string big = R"({"text":")" + std::string(1536 * 1024, 'x') + R"("})";
  struct {
    const char* note;
    std::string body;
  } cases[] = {
      {"small", R"({"text":"hi"})"},
      {"empty", ""},
      {"1.5 MiB: no 100-continue, no chunks", big},
  };
  RawHttpServer server([](const RawRequest&) { return rawResponse("204 No Content", ""); });
  HttpTransport transport({});
  const std::string url = server.url("/insert");
  for (const auto& c : cases) {
    auto got = transport.send(post(url, c.body));
    ASSERT_TRUE(got) << c.note << ": " << got.error().error.text;
    EXPECT_EQ(got->status, 204) << c.note;
    // The server records a request before it asks the handler for the answer, so once send has
    // returned, the last entry belongs to this row.
    const RawRequest req = server.requests().back();
    EXPECT_EQ(req.method, "POST") << c.note;
    EXPECT_EQ(req.target, "/insert") << c.note;
    EXPECT_EQ(req.body, c.body) << c.note;
    EXPECT_EQ(req.count("Content-Type"), 1u) << c.note;
    EXPECT_EQ(req.header("Content-Type"), "application/json;charset=UTF-8") << c.note;
    // The empty body must still announce "0". The big one is 9 + 1572864 + 2 = 1572875 bytes, and
    // a length given up front is what lets it go without chunks.
    EXPECT_EQ(req.header("Content-Length"), std::to_string(c.body.size())) << c.note;
    EXPECT_EQ(req.header("Host"), server.address()) << c.note;
    EXPECT_EQ(req.header("Accept-Encoding"), "gzip") << c.note;
    for (const char* absent : {"Expect", "Transfer-Encoding", "Accept", "Authorization", "Cookie"}) {
      EXPECT_EQ(req.count(absent), 0u) << c.note << ": " << absent;
    }
  }
}

// statusText is the status line after the HTTP version, so "HTTP/1.0 503 Busy" gives "503 Busy",
// and a line without a reason gives just "404". A failure body comes back decoded: the chunks
// "abc" and "de" join to "abcde" without the trailer, and the gzip bytes turn into plain text.
// Where the answer gives no length, the body ends when the connection closes.
TEST(HttpTransport, ReportsTheFinalStatusLineAsWritten) {
  struct {
    std::string answer;
    long status;
    std::string statusText, body;
  } cases[] = {
      {rawResponse("200 OK", "fine"), 200, "200 OK", ""},  // a 2xx body is not kept
      {rawResponse("299 Whatever", ""), 299, "299 Whatever", ""},
      {rawResponse("200 OK", std::string(1 << 20, 'x')), 200, "200 OK", ""},  // too big to drain: dropped
      {rawResponse("401 Unauthorized", "bad signature\n"), 401, "401 Unauthorized", "bad signature\n"},
      {rawResponse("418 I'm A Teapot, Really", "x"), 418, "418 I'm A Teapot, Really", "x"},
      {rawResponse("404", "no reason"), 404, "404", "no reason"},
      {"HTTP/1.0 503 Busy\r\nContent-Length: 2\r\n\r\nzz", 503, "503 Busy", "zz"},
      {"HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\nto the end", 500, "500 Oops", "to the end"},
      {"HTTP/1.1 502 Bad Gateway\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n", 502,
       "502 Bad Gateway", "abcde"},
      // gzip of "bad signature\n"
      {rawResponse("401 Unauthorized",
                   std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\x4a\x4c\x51\x28\xce\x4c\xcf\x4b\x2c"
                               "\x29\x2d\x4a\xe5\x02\x00\xda\x7e\x8d\x12\x0e\x00\x00\x00",
                               34),
                   "Content-Encoding: gzip\r\n"),
       401, "401 Unauthorized", "bad signature\n"},
  };
  for (const auto& c : cases) {
    // The handler holds the row by reference. That works because the server lives only for this
    // row, and its destructor joins the threads that call the handler.
    RawHttpServer server([&](const RawRequest&) { return c.answer; });
    HttpTransport transport({});
    auto got = transport.send(post(server.url("/insert")));
    ASSERT_TRUE(got) << c.answer << "\n-> " << got.error().error.text;
    EXPECT_EQ(got->status, c.status) << c.answer;
    EXPECT_EQ(got->statusText, c.statusText) << c.answer;
    EXPECT_EQ(got->body, c.body) << c.answer;
  }
}

// The limit is 1024 bytes. A body that ends before its announced Content-Length is still a result
// with the status and the bytes that came, not an error.
TEST(HttpTransport, KeepsAtMostTheLimitOfAFailureBody) {
  // 1024 times "a" and then 3976 times "b" make the 5000 bytes, so a cut even one byte too late
  // would show a "b" in the result.
  const std::string body5000 = std::string(1024, 'a') + std::string(3976, 'b');
  struct {
    const char* note;
    std::string answer;
    std::string want;
  } cases[] = {
      {"5000 bytes", rawResponse("400 Bad Request", body5000), std::string(1024, 'a')},
      {"exactly the limit", rawResponse("400 Bad Request", std::string(1024, 'c')), std::string(1024, 'c')},
      // If the reader went on past the limit, it would wait here until the
      // time limit; the result would be the same but the test slow.
      {"endless body", "HTTP/1.1 400 Bad Request\r\nContent-Length: 100000000\r\n\r\n" + body5000,
       std::string(1024, 'a')},
      {"cut short by the peer", "HTTP/1.1 400 Bad Request\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly this",
       "only this"},
  };
  for (const auto& c : cases) {
    RawHttpServer server([&](const RawRequest&) { return c.answer; });
    HttpTransport transport({});
    const std::string url = server.url("/insert");
    HttpRequest request = post(url);
    // Three times the 10 seconds allowed below: a reader that waits for the rest of the announced
    // 100000000 bytes, of which only 5000 come, then fails on the clock and not by chance through
    // a shorter time limit.
    request.timeout = std::chrono::seconds(30);
    const auto start = std::chrono::steady_clock::now();
    auto got = transport.send(request);
    ASSERT_TRUE(got) << c.note << ": " << got.error().error.text;
    EXPECT_EQ(got->statusText, "400 Bad Request") << c.note;
    EXPECT_EQ(got->body, c.want) << c.note;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.note;
  }
}

// Misbehaving servers: every answer to /insert is the redirect, /final answers
// 200 (a 401 where the test must see that /final was reached).
TEST(HttpTransport, FollowsOnlyRedirectsThatKeepThePost) {
  RefusingPort refusing;
  // The rows with this target expect the text of a refused redirect, so an attempt to connect
  // there, which would end in a connection error, fails them.
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/gone";
  struct {
    const char* note;
    std::string redirect;  // status line of every answer to /insert
    std::string location;  // "" sends none; "/final" is made absolute with the server's origin
    bool wantFinal;        // /final is reached with the POST and its body
    std::string want;      // status text, or the error with "URL" for the request's URL
  } cases[] = {
      {"307 keeps POST and body", "307 Temporary Redirect", "/final", true, "200 OK"},
      {"308 keeps POST and body", "308 Permanent Redirect", "/final", true, "200 OK"},
      // A login page would answer the GET with 200: never taken as success.
      {"301 would turn into GET", "301 Moved Permanently", "/final", false,
       "Post \"URL\": 拒绝把 POST 改成 GET 的重定向: 301 Moved Permanently, Location: ORIGIN/final"},
      {"302 would turn into GET", "302 Found", "/final", false,
       "Post \"URL\": 拒绝把 POST 改成 GET 的重定向: 302 Found, Location: ORIGIN/final"},
      {"303 would turn into GET", "303 See Other", "/final", false,
       "Post \"URL\": 拒绝把 POST 改成 GET 的重定向: 303 See Other, Location: ORIGIN/final"},
      {"302 elsewhere names the status too", "302 Found", refusedUrl, false,
       "Post \"URL\": 拒绝把 POST 改成 GET 的重定向: 302 Found, Location: " + refusedUrl},
      {"no Location: the redirect is final", "302 Found", "", false, "302 Found"},
      {"loop past 10 hops", "307 Temporary Redirect", "/insert", false, "Post \"URL\": 重定向超过 10 次"},
      {"to another port", "307 Temporary Redirect", refusedUrl, false,
       "Post \"URL\": 拒绝重定向到其他主机或端口: " + refusedUrl},
      {"to another scheme", "308 Permanent Redirect", "ftp://127.0.0.1:21/x", false,
       "Post \"URL\": 拒绝重定向到其他主机或端口: ftp://127.0.0.1:21/x"},
  };
  for (const auto& c : cases) {
    // Location goes out as the row has it, so "/final" is a relative reference, and the expected
    // ORIGIN/final shows it resolved against the request's URL. With "/insert" the server sends
    // the client back to the same answer again and again, which makes the loop.
    RawHttpServer server([&](const RawRequest& req) {
      if (req.target == "/final") return rawResponse("200 OK", "");
      return rawResponse(c.redirect, "moved body", c.location.empty() ? "" : "Location: " + c.location + "\r\n");
    });
    HttpTransport transport({});
    const std::string url = server.url("/insert");
    const std::string body = R"({"text":"redirected"})";
    auto got = transport.send(post(url, body));
    std::string want = c.want;
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"URL", url}, {"ORIGIN", server.url("")}}) {
      if (auto at = want.find(name); at != std::string::npos) want.replace(at, name.size(), value);
    }
    EXPECT_EQ(got ? got->statusText : got.error().error.text, want) << c.note;
    if (!got) {
      EXPECT_FALSE(got.error().bodySent) << c.note << ": the server answered, so it applied nothing";
    }
    // A followed redirect leaves two requests, /insert and then /final, so the whole record is
    // searched. Where a refusal is expected, a request at /final fails the row even if the error
    // text is right.
    const auto reqs = server.requests();
    std::size_t finals = 0;
    for (const auto& r : reqs) {
      if (r.target != "/final") continue;
      ++finals;
      EXPECT_EQ(r.method, "POST") << c.note;
      EXPECT_EQ(r.body, body) << c.note;
    }
    EXPECT_EQ(finals, c.wantFinal ? 1u : 0u) << c.note;
  }
}

TEST(HttpTransport, RedirectsStayOnThePhone) {
  // Another local service that a "phone" might point the desktop at.
  RawHttpServer elsewhere([](const RawRequest&) { return rawResponse("204 No Content", ""); });
  // Since the other service answers 204, a redirect that was followed there would come back as a
  // success. An https target shows in the error text only, because the server does not list a TLS
  // hello as a request.
  const std::string targets[] = {
      elsewhere.url("/steal"),                                         // another port
      "http://localhost:" + std::to_string(elsewhere.port()) + "/x",   // another host name
      "https://127.0.0.1:" + std::to_string(elsewhere.port()) + "/x",  // another scheme
  };
  for (const std::string& target : targets) {
    RawHttpServer phone(
        [&](const RawRequest&) { return rawResponse("307 Temporary Redirect", "", "Location: " + target + "\r\n"); });
    HttpTransport transport({});
    auto got = transport.send(post(phone.url("/insert")));
    ASSERT_FALSE(got) << target;
    EXPECT_EQ(got.error().error.text, "Post \"" + phone.url("/insert") + "\": 拒绝重定向到其他主机或端口: " + target);
    EXPECT_FALSE(got.error().bodySent) << "the phone answered, so it applied nothing";
  }
  // This server outlives all the phones of the loop, so one check at the end covers the targets
  // together.
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HttpTransport, NeverSendsARequestTwice) {
  // The second request on the kept-alive connection is taken, and the
  // connection closes without an answer: the phone may have acted on it.
  RawHttpServer server([](const RawRequest& req) -> std::optional<std::string> {
    // The empty answer closes the connection at once. With nullopt it would stay open, and the
    // send would end by its time limit instead of by the lost connection.
    if (req.body == "second") return std::string();
    return rawResponse("204 No Content", "");
  });
  HttpTransport transport({});
  const std::string url = server.url("/insert");
  // This send has to come first: it leaves an open connection for the second to reuse. libcurl by
  // itself repeats a request when a reused connection closes before any byte of the answer, and
  // that is the repeat this test rules out.
  ASSERT_TRUE(transport.send(post(url, "first")));
  auto got = transport.send(post(url, "second"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().error.text.starts_with("Post \"" + url + "\": ")) << got.error().error.text;
  // Unlike a refused redirect or connection, nobody can tell here whether the request took effect,
  // so the caller must not treat it as undone.
  EXPECT_TRUE(got.error().bodySent);
  std::size_t copies = 0;
  // Counted at the server, since a silent repeat would not show in the result of send.
  for (const auto& r : server.requests()) copies += r.body == "second";
  EXPECT_EQ(copies, 1u);
  // The next request goes out on a fresh connection.
  ASSERT_TRUE(transport.send(post(url, "third")));
}

// With no connection made, no byte of the request can have left, so bodySent must be false. The
// words after the prefix are left open; there only have to be some.
TEST(HttpTransport, ExchangeFailuresNameTheOperationAndTheURL) {
  RefusingPort refusing;
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/insert";
  HttpTransport transport({});
  auto got = transport.send(post(refused));
  ASSERT_FALSE(got);
  const std::string prefix = "Post \"" + refused + "\": ";
  EXPECT_TRUE(got.error().error.text.starts_with(prefix)) << got.error().error.text;
  EXPECT_GT(got.error().error.text.size(), prefix.size());
  EXPECT_FALSE(got.error().bodySent);
}

// No server is needed: the prefix "parse" instead of "Post" shows that the URL was turned down
// before an exchange began.
TEST(HttpTransport, URLsThatDoNotParseFailBeforeAnyTraffic) {
  const char* cases[] = {
      "http://127.0.0.1:abc/insert",    // port not a number
      "http://[127.0.0.1:8080/insert",  // stray bracket
      "http://127.0.0 .1:5050/insert",  // space in the host
      "http://127.0.0.1:99999/insert",  // port out of range
  };
  HttpTransport transport({});
  for (const char* url : cases) {
    auto got = transport.send(post(url));
    ASSERT_FALSE(got) << url;
    const std::string prefix = std::string("parse \"") + url + "\": ";
    EXPECT_TRUE(got.error().error.text.starts_with(prefix)) << got.error().error.text;
    ASSERT_TRUE(got.error().error.cause) << url;
    // The cause holds the bare reason, and the full text is the prefix followed by exactly that,
    // so a caller can show either one.
    EXPECT_EQ(prefix + got.error().error.cause->text, got.error().error.text) << url;
    EXPECT_FALSE(got.error().error.cause->text.empty()) << url;
  }
}

// A connection can take the next request only after the last answer's body has been read to its
// end. The rows cover the ways to get there: no body, a body that is dropped, and one that is
// kept.
TEST(HttpTransport, ReusesConnections) {
  struct {
    const char* note;
    std::string answer;
  } cases[] = {
      {"204 without body", rawResponse("204 No Content", "")},
      {"200 with a body drained unread", rawResponse("200 OK", "accepted")},
      {"404 with a short body read whole", rawResponse("404 Not Found", "no such endpoint")},
  };
  for (const auto& c : cases) {
    RawHttpServer server([&](const RawRequest&) { return c.answer; });
    HttpTransport transport({});
    const std::string url = server.url("/insert");
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(transport.send(post(url))) << c.note;
    EXPECT_EQ(server.requests().size(), 20u) << c.note;
    EXPECT_EQ(server.connectionsAccepted(), 1) << c.note;
  }
}

// Threads of this process now.
std::size_t threadCount() {
  // Linux lists one directory per thread here, and directory_iterator leaves out "." and "..", so
  // the distance is the number of threads.
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

TEST(HttpTransport, ClosesConnectionsLeftIdleTooLong) {
  RawHttpServer server([](const RawRequest&) { return rawResponse("204 No Content", ""); });
  // Taken after the server has started, so that its accepting thread is part of the base count and
  // only threads that come with connections are extra.
  const std::size_t threadsBefore = threadCount();
  // 300 ms must be long enough for two sends in a row to share a connection, yet short beside the
  // 5 seconds that the waits below allow.
  HttpTransport transport({}, std::chrono::milliseconds(300));
  const std::string url = server.url("/insert");
  ASSERT_TRUE(transport.send(post(url)));
  ASSERT_TRUE(transport.send(post(url)));
  EXPECT_EQ(server.connectionsAccepted(), 1);
  // Nothing is sent during this wait, so the transport has to close the idle connection
  // unprompted, not when the next send finds it too old.
  EXPECT_TRUE(server.waitForOpenConnections(0, std::chrono::seconds(5)));
  ASSERT_TRUE(transport.send(post(url)));
  EXPECT_EQ(server.connectionsAccepted(), 2);
  // With nothing idle left, no thread of the transport's stays behind.
  EXPECT_TRUE(server.waitForOpenConnections(0, std::chrono::seconds(5)));
  // The server drops a connection from its set shortly before that connection's own thread ends,
  // so the count can lag behind the wait above. Hence the polling instead of a single look.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (threadCount() > threadsBefore && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(threadCount(), threadsBefore);
}

TEST(HttpTransport, ConcurrentSendersShareAFewConnections) {
  RawHttpServer server([](const RawRequest&) { return rawResponse("204 No Content", ""); });
  HttpTransport transport({});
  const std::string url = server.url("/insert");
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  // Failures are counted in an atomic and checked after the join, because the senders run on four
  // threads at once.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (!transport.send(post(url))) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server.requests().size(), std::size_t{kThreads * kEach});
  // No more than 4 requests are under way at a time, so 200 requests need at most 4 connections if
  // finished ones are reused.
  EXPECT_LE(server.connectionsAccepted(), kThreads);
}

TEST(ProxyFromEnvironment, UpperCaseFirstAndLoopbackNeverProxied) {
  const std::string always = "localhost,127.0.0.0/8,::1,::ffff:127.0.0.0/104";
  struct {
    std::map<std::string, std::string> env;
    std::string wantProxy, wantNoProxy;
  } cases[] = {
      {{}, "", ""},
      {{{"HTTP_PROXY", "http://proxy:3128"}}, "http://proxy:3128", always},
      {{{"http_proxy", "proxy:1"}}, "proxy:1", always},
      {{{"HTTP_PROXY", "upper:1"}, {"http_proxy", "lower:1"}}, "upper:1", always},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "lower:1"}}, "lower:1", always},  // empty counts as unset
      {{{"HTTPS_PROXY", "tls:1"}, {"ALL_PROXY", "all:1"}}, "", ""},          // plain http only
      {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "phone.lan"}, {"no_proxy", "x"}}, "p:1", "phone.lan," + always},
      {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", ""}, {"no_proxy", "10.0.0.0/8"}}, "p:1", "10.0.0.0/8," + always},
      {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "a, * ,b"}}, "", ""},  // "*": no proxy at all
  };
  for (const auto& c : cases) {
    // Stands in for getenv: null for an unset name, and a pointer into the row's map otherwise. An
    // empty value stays a non-null empty string, which the rows with "" depend on.
    const ProxySettings got = proxyFromEnvironment([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    std::string envText;
    for (const auto& [k, v] : c.env) envText += k + "=" + v + " ";
    EXPECT_EQ(got.proxy, c.wantProxy) << envText;
    EXPECT_EQ(got.noProxy, c.wantNoProxy) << envText;
  }
}

TEST(HttpTransport, GoesThroughTheProxyButNeverForLoopback) {
  RawHttpServer proxy([](const RawRequest&) { return rawResponse("204 No Content", ""); });
  RawHttpServer direct([](const RawRequest&) { return rawResponse("204 No Content", ""); });

  // A documentation address stands for a phone: the request goes to the
  // proxy, which answers itself, and nothing is sent to that address.
  HttpTransport proxied({proxy.url(""), ""});
  ASSERT_TRUE(proxied.send(post("http://192.0.2.1:9/insert")));
  // A client asks a proxy for the absolute URL and a server for the path alone, so the target
  // checked next proves which way the request took.
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://192.0.2.1:9/insert");
  EXPECT_EQ(proxy.requests()[0].header("Host"), "192.0.2.1:9");

  // A request sent through this proxy fails, so a success below means that it went straight to the
  // server.
  RefusingPort deadProxy;
  const std::string deadUrl = "http://127.0.0.1:" + std::to_string(deadProxy.port());
  HttpTransport fromEnv(proxyFromEnvironment([&](const char* name) -> const char* {
    return std::string_view(name) == "HTTP_PROXY" ? deadUrl.c_str() : nullptr;
  }));
  // The IPv4-mapped forms reach the IPv4 listener through an IPv6 socket,
  // and Linux takes a connection to the unspecified address for one to this
  // machine: none of them is for a proxy to reach.
  const char* hosts[] = {"127.0.0.1",       "localhost", "LocalHost",       "[::ffff:127.0.0.1]",
                         "[::FFFF:7f00:1]", "0.0.0.0",   "[::ffff:0.0.0.0]"};
  for (const std::string host : hosts) {
    const std::string url = "http://" + host + ":" + std::to_string(direct.port()) + "/insert";
    auto got = fromEnv.send(post(url));
    EXPECT_TRUE(got) << url << ": " << (got ? "" : got.error().error.text);
  }
  // One request for each host, which also shows that the answers came from this server.
  EXPECT_EQ(direct.requests().size(), std::size(hosts));
}

TEST(IsLoopbackHost, LocalhostAndLoopbackAddressesInEveryForm) {
  struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},
      {"LOCALHOST", true},
      {"localhost.", true},
      {"phone.localhost", true},
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"::1", true},
      {"[::1]", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[::ffff:127.0.0.1]", true},
      {"::ffff:127.1.2.3", true},
      {"[::FFFF:7f00:1]", true},
      // The unspecified addresses: a connection to them stays on this machine.
      {"0.0.0.0", true},
      {"[::]", true},
      {"0:0:0:0:0:0:0:0", true},
      {"[::ffff:0.0.0.0]", true},
      {"0.0.0.1", false},
      {"[::ffff:0.0.0.1]", false},
      {"128.0.0.1", false},
      {"[::ffff:128.0.0.1]", false},
      {"[::127.0.0.1]", false},  // IPv4-compatible, not mapped: no loopback route
      {"[::2]", false},
      {"notlocalhost", false},
      {"localhost.example", false},
      {"192.168.1.20", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace qwibit
