/*
 * Parses request URLs with libcurl and names them in failures. Origins come in two forms: a parsed
 * one, normalised so that two can be compared, and a slice of the URL's text, which costs no
 * parsing but keeps differences of spelling.
 */
#include "device/request_url.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace qwibit {
namespace {

// "POST" -> "Post", as transport errors name the operation.
std::string operationName(std::string_view method) {
  std::string op(method);
  for (std::size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return op;
}

// The text between double quotes, as it is: a URL in an error message.
std::string inDoubleQuotes(std::string_view text) {
  std::string s = "\"";
  s.append(text).append("\"");
  return s;
}

}  // namespace

std::optional<Origin> originParts(CURLU* u) {
  Origin o;
  for (auto [part, out, flags] : {std::tuple{CURLUPART_SCHEME, &o.scheme, 0u}, std::tuple{CURLUPART_HOST, &o.host, 0u},
                                  std::tuple{CURLUPART_PORT, &o.port, unsigned{CURLU_DEFAULT_PORT}}}) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK) return std::nullopt;
    out->assign(value);
    // curl_url_get hands over an allocated string, so each part is copied and then freed here.
    curl_free(value);
  }
  // Host names ignore case, so "Phone" and "phone" must give equal origins.
  for (char& c : o.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

std::optional<Origin> parseOrigin(const char* url) {
  Url u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return std::nullopt;
  return originParts(u.get());
}

std::string_view originOf(std::string_view url) {
  const std::size_t hostStart = url.find("://");
  if (hostStart == std::string_view::npos) return url;
  return url.substr(0, url.find_first_of("/?#", hostStart + 3));
}

HttpFailure requestFailure(const HttpRequest& request, std::string_view why, bool bodySent) {
  std::string text = operationName(request.method) + " " + inDoubleQuotes(request.url) + ": ";
  text.append(why);
  // keyMismatch stays false here; a caller that saw a wrong key has to set it itself.
  return HttpFailure{Error(std::move(text)), bodySent};
}

std::expected<Url, HttpFailure> parseRequestUrl(const HttpRequest& request) {
  Url url(curl_url());
  if (!url) return std::unexpected(requestFailure(request, curl_url_strerror(CURLUE_OUT_OF_MEMORY), false));
  // libcurl needs a terminated string, which a string_view doesn't promise.
  const std::string text(request.url);
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    const std::string why = curl_url_strerror(rc);
    return std::unexpected(HttpFailure{Error("parse " + inDoubleQuotes(request.url) + ": " + why, Error(why)), false});
  }
  return url;
}

bool startsWithNoCase(std::string_view url, std::string_view prefix) {
  return url.size() >= prefix.size() && std::ranges::equal(url.substr(0, prefix.size()), prefix, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace qwibit
