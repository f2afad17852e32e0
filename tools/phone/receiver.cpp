#include "receiver.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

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

Checked<nlohmann::json> parseBody(std::string_view body) {
  // JSON readers differ on which copy of a repeated name they keep, so such a
  // body could be verified as one text and read elsewhere as another.
  std::vector<std::set<std::string, std::less<>>> open;
  bool repeated = false;
  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) open.emplace_back();
    if (event == Json::parse_event_t::object_end) open.pop_back();
    if (event == Json::parse_event_t::key && !open.back().insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  Json parsed;
  try {
    parsed = Json::parse(body, watch);
  } catch (const Json::parse_error& e) {
    return reject(400, "malformed JSON body at byte " + std::to_string(e.byte));
  }
  if (!parsed.is_object()) return reject(400, "body must be a JSON object");
  if (repeated) return reject(400, "body repeats a member name");
  return parsed;
}

Checked<Edit> readEdit(std::string_view path, const nlohmann::json& body) {
  if (path == "/insert" || path == "/key/return") {
    const auto text = stringMember(body, "text");
    if (!text) return std::unexpected(text.error());
    return Edit{0, std::string(*text) + (path == "/key/return" ? "\n" : "")};
  }
  if (path == "/input") {
    const auto count = countMember(body, "delete", 0);
    if (!count) return std::unexpected(count.error());
    const auto insert = stringMember(body, "insert");
    if (!insert) return std::unexpected(insert.error());
    return Edit{*count, std::string(*insert)};
  }
  if (path == "/delete") {
    const auto count = countMember(body, "count", 1);
    if (!count) return std::unexpected(count.error());
    return Edit{*count, ""};
  }
  return reject(404, "unknown path");
}

Receiver::Receiver(PublicKey key, std::string keyId, ReceiverOutput output, Clock clock, std::size_t maxNonces)
    : verifier_(std::move(key), std::move(keyId), std::move(clock), maxNonces), output_(output) {}

Checked<void> Receiver::check(std::string_view path, std::string_view contentType, std::string_view body, Edit& edit) {
  if (std::ranges::find(kEndpoints, path) == std::end(kEndpoints)) return reject(404, "unknown path");
  if (!isJsonMediaType(contentType)) return reject(415, "content type must be application/json");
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
    if (output_.rejections) {
      *output_.rejections << "rejected POST " << jsonQuoted(path) << ": " << ok.error().status << ' '
                          << ok.error().reason << std::endl;
    }
    return ok;
  }
  applyEdit(text_, edit);
  if (output_.text) *output_.text << "text: " << jsonQuoted(text_) << std::endl;
  return {};
}

std::string Receiver::text() const {
  std::lock_guard lock(mu_);
  return text_;
}

}  // namespace qwibit::phone
