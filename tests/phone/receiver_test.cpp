/*
 * Checks the receiver from outside: signed JSON bodies go over loopback HTTP to a RunningPhone,
 * and the tests compare the status, the body and the text its Receiver then holds. The code-point
 * deletion and the printing callbacks are called directly, and the Expect test writes raw bytes to
 * a socket. Bodies come from signedJson, whose default timestamp is kNow, so a test either serves
 * with fixedClock or signs with the system clock's time. Signed bodies get a fresh nonce unless a
 * test sets one, and an accepted body cannot be sent twice.
 */
#include "receiver.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "held_text.h"
#include "phone_support.h"
#include "raw_connection.h"

namespace qwibit::phone {
namespace {

using test::kNow;
using test::RunningPhone;
using test::signedJson;
using Json = nlohmann::json;

TEST(HeldText, DeletesCodePointsFromTheEnd) {
  // Deletion goes by code point, not by byte or visible character. A count beyond the length
  // empties the text ("x" with 5 gives ""), and a sequence cut short loses one byte at a time:
  // "\xE4\xBD" with 1 leaves "\xE4".
  struct {
    std::string text;
    std::uint64_t count;
    std::string want;
  } cases[] = {
      {"abc", 1, "ab"},
      {"ab", 0, "ab"},
      {"你好", 1, "你"},
      {"a\u00e9", 1, "a"},
      {"a👍🏽", 1, "a👍"},  // the skin tone is a code point of its own
      {"a👍🏽", 2, "a"},
      {"e\u0301", 1, "e"},  // so is a combining accent
      {"x", 5, ""},
      {"", 1, ""},
      {"a\xFF", 1, "a"},  // a stray byte counts as one
      {"\xE4\xBD", 1, "\xE4"},
  };
  for (const auto& c : cases) {
    // The deletion edits its argument in place, so it works on a copy and the row stays intact for
    // the message.
    std::string text = c.text;
    dropLastCodePoints(text, c.count);
    EXPECT_EQ(text, c.want) << "text: " << c.text << ", count: " << c.count;
  }
}

// Every request that is not applied, answered over HTTP; none may change the
// text.
TEST(PhoneServer, RejectsWithStatusAndOneLineReason) {
  const PkeyHandle key = test::testPrivateKey();
  const PkeyHandle otherKey = privateKeyFromBase64("AQBPDPPGJosQGbeWIF8RUIWUAkTEOslSROadLV6rVfP=").value();
  // Signs whatever fields it is given, valid or not. A row such as delete = -1 therefore has a
  // good signature, and its refusal must come from the field check.
  const auto sign = [&](std::string_view path, Json fields, test::Envelope env = {}) {
    return signedJson(key.get(), path, std::move(fields), env);
  };
  // Changes the body after signing, so its signature no longer covers it. It is also the way to
  // send a value such as 1.5, which has no canonical text and so cannot be signed.
  const auto with = [](Json body, const std::string& member, Json value) {
    body[member] = std::move(value);
    return body.dump();
  };
  const auto without = [](Json body, const std::string& member) {
    body.erase(member);
    return body.dump();
  };
  // Many rows send variants of this one body, all with its nonce. The unchanged original must stay
  // unsent until the end of the test, where it has to be accepted.
  const Json insert = sign("/insert", {{"text", "abc"}});
  // The result has no envelope at all. With 65 members the expected answer is still the member
  // limit, so the count is judged before the missing "keyId" is noticed.
  const auto manyMembers = [](int n) {
    Json body = Json::object();
    for (int i = 0; i < n; ++i) body["m" + std::to_string(i)] = i;
    return body.dump();
  };

  // The content type comes last so that only rows testing it need to name one. The rows for old
  // and new timestamps use 1700000000 - 121 = 1699999879 and 1700000121, both outside the window.
  // The oversized body is 2^20 letters plus 11 bytes of JSON around them, so it passes 1 MiB by 11
  // bytes.
  struct {
    const char* name;
    std::string path;
    std::string body;
    int status;
    std::string reason;  // the whole body but its line feed, or its start when it ends in "..."
    std::string contentType = "application/json;charset=UTF-8";
  } cases[] = {
      {"tampered text", "/insert", with(insert, "text", "abd"), 401, "bad signature"},
      {"unsigned member added", "/insert", with(insert, "extra", "x"), 401, "bad signature"},
      {"signed for another path", "/key/return", insert.dump(), 401, "bad signature"},
      {"signed by another key", "/insert", signedJson(otherKey.get(), "/insert", {{"text", "a"}}).dump(), 401,
       "bad signature"},
      {"signature of another body", "/insert", with(insert, "sig", sign("/insert", {{"text", "x"}})["sig"]), 401,
       "bad signature"},
      {"signature not base64", "/insert", with(insert, "sig", "not base64!"), 401, "malformed signature"},
      {"signature empty", "/insert", with(insert, "sig", ""), 401, "malformed signature"},
      {"wrong key id", "/insert", sign("/insert", {{"text", "a"}}, {.keyId = "lab-2"}).dump(), 401, "unknown key id"},
      {"key id differs in case", "/insert", sign("/insert", {{"text", "a"}}, {.keyId = "Desktop-v1"}).dump(), 401,
       "unknown key id"},
      {"ts too old", "/insert", sign("/insert", {{"text", "a"}}, {.ts = std::to_string(kNow - 121)}).dump(), 401,
       "stale timestamp"},
      {"ts too new", "/insert", sign("/insert", {{"text", "a"}}, {.ts = std::to_string(kNow + 121)}).dump(), 401,
       "stale timestamp"},
      {"ts not decimal", "/insert", sign("/insert", {{"text", "a"}}, {.ts = "1.7e9"}).dump(), 401,
       "malformed timestamp"},
      {"ts with a sign", "/insert", sign("/insert", {{"text", "a"}}, {.ts = "+1700000000"}).dump(), 401,
       "malformed timestamp"},
      {"nonce upper case", "/insert",
       sign("/insert", {{"text", "a"}}, {.nonce = "00112233445566778899AABBCCDDEEFF"}).dump(), 401, "malformed nonce"},
      {"nonce short", "/insert", sign("/insert", {{"text", "a"}}, {.nonce = "0011223344556677"}).dump(), 401,
       "malformed nonce"},
      {"ts a number", "/insert", with(insert, "ts", kNow), 400, R"(field "ts" must be a string)"},
      {"sig missing", "/insert", without(insert, "sig"), 400, R"(missing field "sig")"},
      {"keyId missing", "/insert", without(insert, "keyId"), 400, R"(missing field "keyId")"},
      {"text missing", "/insert", without(insert, "text"), 400, R"(missing field "text")"},
      {"text a number", "/insert", with(insert, "text", 5), 400, R"(field "text" must be a string)"},
      {"insert missing", "/input", sign("/input", {{"delete", 1}}).dump(), 400, R"(missing field "insert")"},
      {"delete negative", "/input", sign("/input", {{"delete", -1}, {"insert", ""}}).dump(), 400,
       R"(field "delete" must be 0 or more)"},
      {"delete as text", "/input", sign("/input", {{"delete", "1"}, {"insert", ""}}).dump(), 400,
       R"(field "delete" must be an integer)"},
      {"count zero", "/delete", sign("/delete", {{"count", 0}}).dump(), 400, R"(field "count" must be 1 or more)"},
      {"count fraction", "/delete", with(sign("/delete", {{"count", 1}}), "count", 1.5), 400,
       R"(field "count" must be an integer)"},
      {"extra member a boolean", "/insert", with(insert, "extra", true), 400,
       R"(field "extra" must be a string or an integer)"},
      {"malformed JSON", "/insert", R"({"text":)", 400, "malformed JSON body at byte ..."},
      {"empty body", "/delete", "", 400, "malformed JSON body at byte ..."},
      {"invalid UTF-8", "/insert", "{\"text\":\"\xff\"}", 400, "malformed JSON body at byte ..."},
      {"not an object", "/insert", "[1]", 400, "body must be a JSON object"},
      {"a string", "/insert", R"("text")", 400, "body must be a JSON object"},
      // Valid bodies are flat: a third level is refused where it starts, so a
      // 1 MiB body of brackets costs no more than its bytes.
      {"third level", "/insert", with(insert, "extra", Json{{"a", Json::array()}}), 400,
       "body nests deeper than 2 levels"},
      {"nested arrays", "/insert", R"({"a":)" + std::string(500000, '[') + std::string(500000, ']') + "}", 400,
       "body nests deeper than 2 levels"},
      // A second level is built empty and refused by its type.
      {"array member", "/insert", with(insert, "extra", Json::array({1, 2, 3})), 400,
       R"(field "extra" must be a string or an integer)"},
      {"65 members", "/insert", manyMembers(65), 400, "body has more than 64 members"},
      {"over 1 MiB", "/insert", R"({"text":")" + std::string(1 << 20, 'x') + R"("})", 413, "body too large"},
      // Signed as "abc"; a reader that keeps the first "text" would type "evil".
      {"member repeated", "/insert", R"({"text":"evil",)" + insert.dump().substr(1), 400, "body repeats a member name"},
      {"not JSON content", "/insert", insert.dump(), 415, "content type must be application/json", "text/plain"},
      {"unknown path", "/paste", insert.dump(), 404, "unknown path"},
      // The read: only a good envelope is answered, and its lack is no
      // mere malformed request.
      {"unsigned read", "/text", "{}", 401, R"(missing field "keyId")"},
      {"unsigned read with no body", "/text", "", 401, R"(missing field "keyId")"},
      {"read without its signature", "/text", without(sign("/text", Json::object()), "sig"), 401,
       R"(missing field "sig")"},
      {"read signed for another path", "/text", sign("/insert", Json::object()).dump(), 401, "bad signature"},
      {"read signed by another key", "/text", signedJson(otherKey.get(), "/text", Json::object()).dump(), 401,
       "bad signature"},
      {"read with a stale timestamp", "/text", sign("/text", Json::object(), {.ts = std::to_string(kNow - 121)}).dump(),
       401, "stale timestamp"},
      {"read as plain text", "/text", sign("/text", Json::object()).dump(), 415,
       "content type must be application/json", "text/plain"},
      {"path with trailing slash", "/insert/", insert.dump(), 404, "unknown path"},
  };

  // One server takes all the rows, so an edit let through by any of them would still show in the
  // held text afterwards. Its clock stands at kNow, the default timestamp of the signed bodies.
  RunningPhone phone(test::testPublicKey(), "desktop-v1", test::fixedClock);
  for (const auto& c : cases) {
    const auto res = phone.post(c.path, c.body, c.contentType.c_str());
    // Without a response there is nothing to dereference below, so the test stops here; a wrong
    // status or reason lets the remaining rows run.
    ASSERT_TRUE(res) << c.name << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << c.name;
    ASSERT_TRUE(res->body.ends_with('\n')) << c.name;
    // Exactly one line feed is taken off. Another one left in the line would mean that the reason
    // spans several lines.
    const std::string line = res->body.substr(0, res->body.size() - 1);
    EXPECT_EQ(line.find('\n'), std::string::npos) << c.name;
    // The byte position after "malformed JSON body at byte " is left open: dropping the three dots
    // leaves the prefix to compare.
    if (c.reason.ends_with("...")) {
      EXPECT_TRUE(line.starts_with(c.reason.substr(0, c.reason.size() - 3))) << c.name << ": " << line;
    } else {
      EXPECT_EQ(line, c.reason) << c.name;
    }
  }
  auto client = phone.client();
  // The braced list is built first, so all three requests have been sent before the first check. A
  // known path with another method gets the same 404 as an unknown path.
  for (const auto& res :
       {client.Get("/insert"), client.Put("/insert", insert.dump(), "application/json"), client.Get("/")}) {
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "unknown path\n");
  }
  EXPECT_EQ(phone.receiver.text(), "");
  // The original, unchanged, is still good: no rejection used up its nonce.
  EXPECT_EQ(phone.post("/insert", insert.dump())->status, 204);
  EXPECT_EQ(phone.receiver.text(), "abc");
}

// Both edges belong to the window: a timestamp exactly kWindowSeconds before or after the clock is
// accepted.
TEST(PhoneServer, AcceptsTimesAtEitherEdgeOfTheWindow) {
  RunningPhone phone(test::testPublicKey(), "desktop-v1", test::fixedClock);
  const PkeyHandle key = test::testPrivateKey();
  for (const std::int64_t ts : {kNow - kWindowSeconds, kNow + kWindowSeconds, kNow}) {
    const Json body = signedJson(key.get(), "/insert", {{"text", "."}}, {.ts = std::to_string(ts)});
    const auto res = phone.post("/insert", body.dump());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204) << "ts " << ts << ": " << res->body;
  }
  // Three literal dots, one from each request. Each body has a nonce of its own, so none is
  // refused as a replay.
  EXPECT_EQ(phone.receiver.text(), "...");
}

TEST(PhoneServer, TakesEachNonceOnceAcrossEndpoints) {
  RunningPhone phone(test::testPublicKey(), "desktop-v1", test::fixedClock);
  const PkeyHandle key = test::testPrivateKey();
  const std::string nonce = test::freshNonce();
  const Json insert = signedJson(key.get(), "/insert", {{"text", "ab"}}, {.nonce = nonce});
  // The forgery keeps the good nonce and signature and changes only the text.
  Json forged = insert;
  forged["text"] = "evil";

  // The forgery has to go first: the genuine body can be accepted after it only if a failed
  // signature leaves the nonce unused.
  EXPECT_EQ(phone.post("/insert", forged.dump())->body, "bad signature\n");
  EXPECT_EQ(phone.post("/insert", insert.dump())->status, 204);
  EXPECT_EQ(phone.post("/insert", insert.dump())->body, "replayed nonce\n");
  // Properly signed for its own path, so only the shared nonce can refuse it. Had nonces been kept
  // per endpoint, the held text would end as "a" instead of "ab".
  const Json del = signedJson(key.get(), "/delete", {{"count", 1}}, {.nonce = nonce});
  const auto res = phone.post("/delete", del.dump());
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(res->body, "replayed nonce\n");
  EXPECT_EQ(phone.receiver.text(), "ab");
}

// The signed read answers the held text and changes nothing; its nonce is
// taken like any other. The unsigned GET answers this computer's programs.
TEST(PhoneServer, AnswersTheSignedRead) {
  RunningPhone phone(test::testPublicKey(), "desktop-v1", test::fixedClock);
  const PkeyHandle key = test::testPrivateKey();
  ASSERT_EQ(phone.post("/insert", signedJson(key.get(), "/insert", {{"text", "早上好\n<b>"}}).dump())->status, 204);
  // In this raw string the \n is a backslash and a letter, the JSON escape of the line feed that
  // was inserted. The Chinese text and the angle brackets are expected unescaped.
  const std::string answer = R"({"text":"早上好\n<b>"})";
  // The read has no fields of its own, so its signature covers just the envelope and the path.
  const Json read = signedJson(key.get(), "/text", Json::object());
  const auto res = phone.post("/text", read.dump());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res->body, answer);
  EXPECT_EQ(phone.post("/text", read.dump())->body, "replayed nonce\n");
  const auto unsigned_ = phone.client().Get("/text");
  ASSERT_TRUE(unsigned_);
  EXPECT_EQ(unsigned_->status, 200);
  EXPECT_EQ(unsigned_->body, answer);
  EXPECT_EQ(phone.receiver.text(), "早上好\n<b>");
}

TEST(PhoneServer, AppliesConcurrentRequestsOneAtATime) {
  // Served with the system clock, unlike the tests above, so each body below must be signed with
  // the current time; the default kNow would be stale.
  RunningPhone phone(test::testPublicKey());
  const PkeyHandle key = test::testPrivateKey();
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // A client for each thread lets requests from different threads overlap. The key is shared,
      // and freshNonce counts atomically, so no two threads draw the same nonce.
      auto client = phone.client();
      for (int i = 0; i < kEach; ++i) {
        const Json body = signedJson(key.get(), "/insert", {{"text", "字"}}, {.ts = std::to_string(systemClock())});
        const auto res = client.Post("/insert", body.dump(), "application/json");
        if (res && res->status == 204) {
          ++accepted;
        } else {
          // A failure is recorded and the loop goes on. When no response came, the transport error
          // is reported, since there is no status or body to read.
          ADD_FAILURE() << (res ? std::to_string(res->status) + " " + res->body : httplib::to_string(res.error()));
        }
      }
    });
  }
  // All threads must have ended before the count and the text are compared, or requests could
  // still be under way.
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), kThreads * kEach);
  // Every request inserts the same character, so the order in which they are applied does not
  // matter. 4 * 25 = 100 copies are expected, and a lost or torn edit would change the string.
  std::string want;
  for (int i = 0; i < kThreads * kEach; ++i) want += "字";
  EXPECT_EQ(phone.receiver.text(), want);
}

// A client that asks for it gets "100 Continue" once the head has been read
// and judged, before it sends the body; a head that fails is answered at once.
TEST(PhoneServer, AnswersExpectContinueBeforeTheBody) {
  RunningPhone phone(test::testPublicKey());
  const PkeyHandle key = test::testPrivateKey();
  // Signed once and sent by one row only, the one whose head passes, so its nonce is used a single
  // time.
  const std::string body =
      signedJson(key.get(), "/insert", {{"text", "ok"}}, {.ts = std::to_string(systemClock())}).dump();
  // Builds the head alone, up to the blank line that ends it. The length is only declared, which
  // lets the last row announce one byte over the limit without having such a body.
  const auto head = [](std::string_view path, std::string_view type, std::size_t length) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n";
  };
  struct {
    const char* note;
    std::string head;
    std::string first;  // the start of the first answer, before any body is sent
  } cases[] = {
      {"a head that passes", head("/insert", "application/json", body.size()), "HTTP/1.1 100 Continue\r\n\r\n"},
      {"an unknown path", head("/nope", "application/json", body.size()), "HTTP/1.1 404 Not Found\r\n"},
      {"another type", head("/insert", "text/plain", body.size()), "HTTP/1.1 415 Unsupported Media Type\r\n"},
      {"too long", head("/insert", "application/json", kMaxBodyBytes + 1), "HTTP/1.1 413 Payload Too Large\r\n"},
  };
  for (const auto& c : cases) {
    test::RawConnection connection(phone.port(), "127.0.0.1");
    ASSERT_TRUE(connection.connected()) << c.note;
    ASSERT_TRUE(connection.send(c.head)) << c.note;
    // No body has been sent yet, so an answer here can depend on the head only. The "100 Continue"
    // has no Content-Length, which readResponse takes as an empty body, returning at the blank
    // line.
    const std::string first = connection.readResponse();
    EXPECT_TRUE(first.starts_with(c.first)) << c.note << ": " << first;
    // The exchange goes on over the same connection only after "100 Continue"; the other rows end
    // with their first answer.
    if (first.starts_with("HTTP/1.1 100")) {
      ASSERT_TRUE(connection.send(body)) << c.note;
      EXPECT_TRUE(connection.readResponse().starts_with("HTTP/1.1 204 No Content\r\n")) << c.note;
    }
  }
  EXPECT_EQ(phone.receiver.text(), "ok");
}

TEST(Receiver, PrintsTheTextAfterEachEditAndEachRejection) {
  std::string text, rejections;
  // Both callbacks gather lines in local strings, which are declared before the receiver and so
  // outlive it.
  Receiver receiver(test::testPublicKey(), "desktop-v1",
                    {.text = [&](std::string line) { text += line + "\n"; },
                     .rejections = [&](std::string line) { rejections += line + "\n"; }},
                    test::fixedClock);
  const PkeyHandle key = test::testPrivateKey();
  const auto body = [&](std::string_view path, Json fields, test::Envelope env = {}) {
    return signedJson(key.get(), path, std::move(fields), env).dump();
  };
  ASSERT_TRUE(receiver.post("/insert", "application/json", body("/insert", {{"text", "say \"hi\""}})));
  // The media type is matched without regard to case and may carry a parameter. This path appends
  // its text and then a line feed to what is held.
  ASSERT_TRUE(receiver.post("/key/return", "Application/JSON; charset=utf-8", body("/key/return", {{"text", "你"}})));
  EXPECT_FALSE(receiver.post("/delete", "application/json", body("/delete", {{"count", 1}}, {.keyId = "x"})));
  EXPECT_FALSE(receiver.post("/delete", "text/plain", body("/delete", {{"count", 1}})));
  // The path ends in a line feed, to show that the printed line quotes it as \n and stays a single
  // line.
  EXPECT_FALSE(receiver.post("/nope\n", "application/json", "{}"));
  // Two accepted edits give two lines, each with the whole text so far as a quoted string. The
  // three rejections add nothing here.
  EXPECT_EQ(text,
            "text: \"say \\\"hi\\\"\"\n"
            "text: \"say \\\"hi\\\"你\\n\"\n");
  EXPECT_EQ(rejections,
            "拒绝了 POST \"/delete\": 401 unknown key id\n"
            "拒绝了 POST \"/delete\": 415 content type must be application/json\n"
            "拒绝了 POST \"/nope\\n\": 404 unknown path\n");
}

}  // namespace
}  // namespace qwibit::phone
