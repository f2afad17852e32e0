/*
 * Builds the JavaScript calls that carry results to the page, as text for the caller to run.
 * Numbers and booleans are written as plain literals, while strings go through the JSON writer, so
 * no quote or line break in them can end the literal early.
 */
#include "ui/page_calls.h"

#include "text/json_escape.h"

namespace qwibit {

std::string returnSettledScript(std::uint64_t number, bool taken) {
  return "returnSettled(" + std::to_string(number) + (taken ? ", true)" : ", false)");
}

// null sets this apart from the other overload's empty texts, which arrive as "".
std::string textReadScript(std::uint64_t number) { return "textRead(" + std::to_string(number) + ", null, null)"; }

std::string textReadScript(std::uint64_t number, std::string_view phone, std::string_view page) {
  return "textRead(" + std::to_string(number) + ", " + jsonQuote(phone) + ", " + jsonQuote(page) + ")";
}

std::string phonesFoundScript(const std::vector<ListedPhone>& phones) {
  std::string script = "phonesFound([";
  for (std::size_t i = 0; i < phones.size(); ++i) {
    // The comma goes before each object but the first; an empty list gives phonesFound([]).
    script += i ? ",{\"name\":" : "{\"name\":";
    appendJsonString(script, phones[i].name);
    script += ",\"address\":";
    appendJsonString(script, phones[i].address);
    script += ",\"mark\":";
    appendJsonString(script, markWord(phones[i].mark));
    script += "}";
  }
  return script + "])";
}

std::string restorePageScript(bool realtime, std::string_view text, std::uint64_t returns, std::uint64_t reads) {
  return std::string("restorePage(") + (realtime ? "true, " : "false, ") + jsonQuote(text) + ", " +
         std::to_string(returns) + ", " + std::to_string(reads) + ")";
}

}  // namespace qwibit
