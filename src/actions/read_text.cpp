#include "actions/read_text.h"

namespace qwibit {

std::string pageAfterRead(const Mirror::Entry& entry, std::string_view phoneText, std::string_view pageText) {
  if (phoneText == entry.text) return std::string(pageText);
  std::string page(phoneText);
  // Nothing of the page is dropped that the phone holds: a change in the
  // middle of text that the phone has since changed is not guessed at.
  if (pageText.starts_with(entry.text)) page.append(pageText.substr(entry.text.size()));
  return page;
}

Result<std::optional<PhoneText>> readPhoneText(PhoneLink& link, Mirror& mirror, const PhoneAddress& phone,
                                               std::string_view pageText) {
  auto read = link.readText(phone);
  if (!read) return fail(std::move(read.error()));
  if (!*read) return std::nullopt;
  std::string& held = **read;
  std::string page = pageAfterRead(mirror.entry(phone.key), held, pageText);
  const bool behind = page != held;
  mirror.exchange(phone.key, {held, behind, behind ? page : std::string()});
  return PhoneText{std::move(held), std::move(page)};
}

}  // namespace qwibit
