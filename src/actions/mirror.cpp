#include "actions/mirror.h"

#include <utility>

namespace qwibit {
namespace {

// Sets the entry, sends, and puts the old text back when the phone certainly
// did not apply what was sent.
template <class Send>
Status advanceThenSend(Mirror& mirror, std::string_view address, std::string text, Send send) {
  std::string before = mirror.exchange(address, std::move(text));
  PostResult sent = send();
  if (sent) return {};
  if (!sent.error().maybeApplied) mirror.exchange(address, std::move(before));
  return fail(std::move(sent.error().error));
}

}  // namespace

std::string Mirror::text(std::string_view address) const {
  std::lock_guard lock(mu_);
  const auto it = texts_.find(address);
  return it == texts_.end() ? std::string() : it->second;
}

TextEdit Mirror::editTo(std::string_view address, std::string_view text) const {
  std::lock_guard lock(mu_);
  const auto it = texts_.find(address);
  return diffText(it == texts_.end() ? std::string_view() : std::string_view(it->second), text);
}

std::string Mirror::exchange(std::string_view address, std::string text) {
  std::lock_guard lock(mu_);
  auto it = texts_.find(address);
  if (it == texts_.end()) {
    texts_.emplace(address, std::move(text));
    return {};
  }
  return std::exchange(it->second, std::move(text));
}

PostResult postDelete(DeviceLink& link, std::string_view address, std::int64_t count) {
  if (count <= 0) count = 1;
  return link.post(address, "POST", "/delete", FieldMap{{"count", count}});
}

Status postRealtime(DeviceLink& link, Mirror& mirror, std::string_view address, std::string_view text) {
  // Only this address's queue touches its entry, so reading it here and
  // storing it below is one step.
  TextEdit edit = mirror.editTo(address, text);
  if (edit.deleteCount == 0 && edit.insertion.empty()) return {};
  return advanceThenSend(mirror, address, std::string(text), [&] {
    return link.post(address, "POST", "/input",
                     FieldMap{{"delete", edit.deleteCount}, {"insert", std::move(edit.insertion)}});
  });
}

Status postRealtimeDelete(DeviceLink& link, Mirror& mirror, std::string_view address) {
  return advanceThenSend(mirror, address, {}, [&] { return postDelete(link, address, 1); });
}

Status postDeleteSync(DeviceLink& link, Mirror& mirror, std::string_view address, std::int64_t count,
                      std::string_view text) {
  return advanceThenSend(mirror, address, std::string(text), [&] { return postDelete(link, address, count); });
}

Status postClear(DeviceLink& link, Mirror& mirror, std::string_view address, std::string_view text) {
  // Only a failed first deletion can leave the phone as it was; after the
  // first succeeded, the phone's text is already changed.
  Status first = advanceThenSend(mirror, address, std::string(text), [&] { return postDelete(link, address, 200); });
  if (!first) return first;
  return statusOf(postDelete(link, address, 200));
}

}  // namespace qwibit
