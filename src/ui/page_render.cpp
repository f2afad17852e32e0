// Implements ui/page.h: the page with the saved address written in.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "text/json_escape.h"
#include "text/printable_text.h"
#include "ui/page.h"

namespace qwibit {

Result<std::string> renderPage(std::string_view tmpl, std::string_view literal) {
  const std::size_t at = tmpl.find("{{");
  if (at == std::string_view::npos || !tmpl.substr(at).starts_with(kInitialIPPlaceholder)) {
    return fail("template: page: the one action must be " + std::string(kInitialIPPlaceholder));
  }
  const std::size_t end = at + kInitialIPPlaceholder.size();
  if (tmpl.find("{{", end) != std::string_view::npos) {
    return fail("template: page: unexpected \"{{\" after " + std::string(kInitialIPPlaceholder));
  }
  std::string page;
  page.reserve(tmpl.size() - kInitialIPPlaceholder.size() + literal.size());
  page.append(tmpl.substr(0, at));
  page.append(literal);
  page.append(tmpl.substr(end));
  return page;
}

std::string startingAddress(AddressStore& store) {
  // A failed read (a missing folder is none) leaves the address empty, and
  // the page starts blank; why goes to stderr, on one line.
  Result<std::string> saved = store.load();
  if (!saved) std::fprintf(stderr, "qwibit-keyboard: %s\n", printableText(saved.error().text).c_str());
  return saved.value_or(std::string());
}

std::string pageHTML(std::string_view savedAddress) {
  Result<std::string> page = renderPage(pageTemplate, jsonQuote(savedAddress));
  if (!page) {
    std::fprintf(stderr, "qwibit: %s\n", page.error().text.c_str());
    std::abort();
  }
  return std::move(*page);
}

std::string pageHTMLWith(std::string_view savedAddress, std::string_view script) {
  std::string page = pageHTML(savedAddress);
  // Last in the body: the page's own script has declared what it calls.
  const std::size_t body = page.rfind("</body>");
  page.insert(body == std::string::npos ? page.size() : body, "<script>" + std::string(script) + ";</script>\n");
  return page;
}

}  // namespace qwibit
