#include "receiver.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "text/printable_text.h"

namespace qwibit::phone {

namespace {

using Json = nlohmann::json;

Checked<std::uint64_t> countMember(const Json& body, std::string_view name, std::uint64_t least) {
  const std::string quoted = jsonQuoted(name);
  const auto it = body.find(name);
  if (it == body.end()) return reject(400, "missing field " + quoted);
  if (!it->is_number_integer()) return reject(400, "field " + quoted + " must be an integer");
  const bool negative = !it->is_number_unsigned() && it->get<std::int64_t>() < 0;
  if (negative || it->get<std::uint64_t>() < least) {
    return reject(400, "field " + quoted + " must be " + std::to_string(least) + " or more");
  }
  return it->get<std::uint64_t>();
}

bool isJsonMediaType(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  constexpr std::string_view kJson = "application/json";
  return std::ranges::equal(type, kJson,
                            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

namespace {

// Builds the one flat object that a body may be, straight from the parser's
// events, so that a hostile body costs at most about its own size: nesting
// past kMaxBodyDepth and members past kMaxBodyMembers stop the parse at once,
// and what a member at the second level holds is never kept (a member that
// is not text or an integer is refused later, by its type alone).
class FlatObjectReader final : public Json::json_sax_t {
 public:
  Json object = Json::object();
  std::optional<Rejection> refusal;

  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(v); }
  bool number_unsigned(number_unsigned_t v) override { return value(v); }
  bool number_float(number_float_t v, const string_t&) override { return value(v); }
  bool string(string_t& v) override { return value(std::move(v)); }
  bool binary(binary_t&) override { return value(nullptr); }  // JSON text has none
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ > 1) return true;
    // JSON readers differ on which copy of a repeated name they keep, so such
    // a body could be verified as one text and read elsewhere as another.
    if (object.contains(name)) return refuse("body repeats a member name");
    if (object.size() == kMaxBodyMembers) {
      return refuse("body has more than " + std::to_string(kMaxBodyMembers) + " members");
    }
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    return refuse("malformed JSON body at byte " + std::to_string(position));
  }

 private:
  template <class T>
  bool value(T&& v) {
    if (depth_ == 0) return refuse("body must be a JSON object");
    if (depth_ == 1) object[key_] = std::forward<T>(v);
    return true;
  }
  bool open(Json empty) {
    if (depth_ == 0) {
      if (!empty.is_object()) return refuse("body must be a JSON object");
    } else if (depth_ == kMaxBodyDepth) {
      return refuse("body nests deeper than " + std::to_string(kMaxBodyDepth) + " levels");
    } else {
      object[key_] = std::move(empty);
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool refuse(std::string reason) {
    refusal = Rejection{400, std::move(reason)};
    return false;
  }

  int depth_ = 0;  // containers open now
  std::string key_;
};

}  // namespace

Checked<nlohmann::json> parseBody(std::string_view body) {
  FlatObjectReader reader;
  if (!Json::sax_parse(body, &reader)) {
    if (reader.refusal) return std::unexpected(*reader.refusal);
    return reject(400, "malformed JSON body");
  }
  return std::move(reader.object);
}

Checked<Edit> readEdit(std::string_view path, const nlohmann::json& body) {
  if (path == wire::kInsert || path == wire::kReturn) {
    const auto text = stringMember(body, "text");
    if (!text) return std::unexpected(text.error());
    return Edit{0, std::string(*text) + (path == wire::kReturn ? "\n" : "")};
  }
  if (path == wire::kInput) {
    const auto count = countMember(body, "delete", 0);
    if (!count) return std::unexpected(count.error());
    const auto insert = stringMember(body, "insert");
    if (!insert) return std::unexpected(insert.error());
    return Edit{*count, std::string(*insert)};
  }
  if (path == wire::kDelete) {
    const auto count = countMember(body, "count", 1);
    if (!count) return std::unexpected(count.error());
    return Edit{*count, ""};
  }
  return reject(404, "unknown path");
}

Receiver::Receiver(PkeyHandle key, std::string keyId, ReceiverOutput output, Clock clock, std::size_t maxNonces,
                   NonceStore* store)
    : verifier_(std::move(key), std::move(keyId), std::move(clock), maxNonces, store), output_(std::move(output)) {}

namespace {

Checked<void> judgeHead(std::string_view path, std::string_view contentType) {
  if (std::ranges::find(kEndpoints, path) == std::end(kEndpoints) && path != wire::kText) {
    return reject(404, "unknown path");
  }
  if (!isJsonMediaType(contentType)) return reject(415, "content type must be application/json");
  return {};
}

}  // namespace

Checked<void> Receiver::checkHead(std::string_view path, std::string_view contentType) {
  auto ok = judgeHead(path, contentType);
  if (!ok) {
    std::lock_guard lock(mu_);
    reportLocked(path, ok.error());
  }
  return ok;
}

void Receiver::reportLocked(std::string_view path, const Rejection& refusal) {
  // The reason may quote a member name of the body: every line is shown
  // with controls escaped (still valid JSON inside the quotes).
  if (output_.rejections) {
    output_.rejections(printableText("拒绝了 POST " + jsonQuoted(path) + ": " + std::to_string(refusal.status) + ' ' +
                                     refusal.reason));
  }
}

Checked<void> Receiver::check(std::string_view path, std::string_view contentType, std::string_view body, Edit& edit) {
  if (auto head = judgeHead(path, contentType); !head) return head;
  const auto json = parseBody(body);
  if (!json) return std::unexpected(json.error());
  auto read = readEdit(path, *json);
  if (!read) return std::unexpected(read.error());
  if (auto ok = verifier_.verify(path, *json); !ok) return ok;
  edit = std::move(*read);
  return {};
}

Checked<void> Receiver::post(std::string_view path, std::string_view contentType, std::string_view body) {
  Edit edit;
  const auto ok = check(path, contentType, body, edit);
  std::lock_guard lock(mu_);
  if (!ok) {
    reportLocked(path, ok.error());
    return ok;
  }
  applyEdit(text_, edit);
  if (output_.text) output_.text("text: " + printableText(jsonQuoted(text_)));
  return {};
}

Checked<std::string> Receiver::read(std::string_view contentType, std::string_view body) {
  const auto ok = [&]() -> Checked<void> {
    if (auto head = judgeHead(wire::kText, contentType); !head) return head;
    // A read carries nothing but its envelope, so a body without one (or no
    // body at all) is a request that is not signed.
    const auto json = parseBody(body.empty() ? std::string_view("{}") : body);
    if (!json) return std::unexpected(json.error());
    auto verified = verifier_.verify(wire::kText, *json);
    if (!verified && verified.error().status == 400) return reject(401, verified.error().reason);
    return verified;
  }();
  if (!ok) {
    std::lock_guard lock(mu_);
    reportLocked(wire::kText, ok.error());
    return std::unexpected(ok.error());
  }
  return textAnswer();
}

std::string Receiver::textAnswer() const {
  return nlohmann::json{{"text", text()}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Receiver::text() const {
  std::lock_guard lock(mu_);
  return text_;
}

}  // namespace qwibit::phone
