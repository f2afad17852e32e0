#include "actions/mirror.h"

#include <algorithm>
#include <utility>

#include "device/wire_paths.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

// The deletions of a clear: at most this many code points each, and at least
// this many in all, since the phone may hold text the mirror never saw.
constexpr std::int64_t kClearStep = 200;
constexpr std::int64_t kClearAtLeast = 400;

// After a failure that the phone certainly did not apply: the entry holds
// what the phone holds, behind the page unless that is what the page wanted.
void rollBack(Mirror& mirror, std::string_view key, std::string phoneText, std::string_view pageText) {
  const bool behind = phoneText != pageText;
  mirror.exchange(key, {std::move(phoneText), behind, behind ? std::string(pageText) : std::string()});
}

// Sets the entry to `text`, sends, and rolls back when the phone certainly
// did not apply what was sent.
template <class Send>
Status advanceThenSend(Mirror& mirror, std::string_view key, std::string_view text, Send send) {
  Mirror::Entry before = mirror.exchange(key, {std::string(text), false, {}});
  PostResult sent = send();
  if (sent) return {};
  if (!sent.error().maybeApplied) rollBack(mirror, key, std::move(before.text), text);
  return fail(std::move(sent.error().error));
}

// Brings the phone from its entry to `text` with one edit to "/input";
// sends nothing when the entry already is `text`.
Status sendEdit(PhoneLink& link, Mirror& mirror, const PhoneAddress& phone, std::string_view text) {
  const std::string& key = phone.key;
  TextEdit edit = mirror.editTo(key, text);
  if (edit.deleteCount == 0 && edit.insertion.empty()) {
    mirror.exchange(key, {std::string(text), false, {}});
    return {};
  }
  return advanceThenSend(mirror, key, text, [&] {
    return link.postSigned(phone, wire::kInput,
                           FieldMap{{"delete", edit.deleteCount}, {"insert", std::move(edit.insertion)}});
  });
}

}  // namespace

Mirror::Entry Mirror::entry(std::string_view key) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(key);
  return it == entries_.end() ? Entry{} : it->second;
}

bool Mirror::behind(std::string_view key) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(key);
  return it != entries_.end() && it->second.behind;
}

bool Mirror::known(std::string_view key) const {
  std::lock_guard lock(mu_);
  return entries_.contains(key);
}

TextEdit Mirror::editTo(std::string_view key, std::string_view text) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(key);
  return caretEdit(it == entries_.end() ? std::string_view() : std::string_view(it->second.text), text);
}

Mirror::Entry Mirror::exchange(std::string_view key, Entry entry) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    entries_.emplace(key, std::move(entry));
    return {};
  }
  return std::exchange(it->second, std::move(entry));
}

PostResult postDelete(PhoneLink& link, const PhoneAddress& phone, std::int64_t count) {
  if (count <= 0) count = 1;
  return link.postSigned(phone, wire::kDelete, FieldMap{{"count", count}});
}

Status postRealtime(PhoneLink& link, Mirror& mirror, const PhoneAddress& phone, std::string_view text) {
  // Only this phone's queue touches its entry, so reading it here and storing
  // it below is one step.
  return sendEdit(link, mirror, phone, text);
}

Status postRealtimeDelete(PhoneLink& link, Mirror& mirror, const PhoneAddress& phone) {
  if (mirror.behind(phone.key)) {
    if (Status synced = sendEdit(link, mirror, phone, ""); !synced) return synced;
  }
  return advanceThenSend(mirror, phone.key, "", [&] { return postDelete(link, phone, 1); });
}

Status postDeleteSync(PhoneLink& link, Mirror& mirror, const PhoneAddress& phone, std::int64_t count,
                      std::string_view text) {
  // A deletion after a refused edit would remove a character the phone never
  // got; one edit to the page's text leaves the phone right instead.
  if (mirror.behind(phone.key)) return sendEdit(link, mirror, phone, text);
  return advanceThenSend(mirror, phone.key, text, [&] { return postDelete(link, phone, count); });
}

PostResult postReturn(PhoneLink& link, Mirror& mirror, const PhoneAddress& phone, std::string_view text) {
  const Mirror::Entry held = mirror.entry(phone.key);
  if (held.behind) {
    if (Status synced = sendEdit(link, mirror, phone, held.page); !synced) {
      return std::unexpected(PostFailure{std::move(synced.error()), false});
    }
  }
  PostResult sent = link.postSigned(phone, wire::kReturn, FieldMap{{"text", std::string(text)}});
  if (sent || sent.error().maybeApplied) mirror.exchange(phone.key, {});
  return sent;
}

Status postClear(PhoneLink& link, Mirror& mirror, const PhoneAddress& phone, std::string_view text) {
  const std::string& key = phone.key;
  Mirror::Entry before = mirror.exchange(key, {std::string(text), false, {}});
  const auto held = static_cast<std::int64_t>(codePointCount(before.text));
  const std::int64_t total = std::max(kClearAtLeast, held);
  for (std::int64_t deleted = 0; deleted < total;) {
    const std::int64_t count = std::min(kClearStep, total - deleted);
    PostResult sent = postDelete(link, phone, count);
    if (!sent) {
      // Each deletion takes from the end of the phone's text, so a refused
      // one leaves it holding the part of the old text not yet deleted.
      if (!sent.error().maybeApplied) {
        const auto left = static_cast<std::size_t>(std::max<std::int64_t>(held - deleted, 0));
        rollBack(mirror, key, std::string(firstCodePoints(before.text, left)), text);
      }
      return fail(std::move(sent.error().error));
    }
    deleted += count;
  }
  return {};
}

}  // namespace qwibit
