// A phone in memory behind the link seam, for the action tests: no socket,
// key or clock. It records what each request carried, applies it with the
// reference receiver's own reading and editing, and answers as the test
// says.
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/phone_link.h"
#include "receiver.h"

namespace qwibit::test {

// One request as the phone saw it: its path and its action fields (the body
// without the signed envelope).
struct Sent {
  std::string path;
  nlohmann::json fields;

  bool operator==(const Sent&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << "POST " << s.path << " " << s.fields.dump();
  }
};

class MemoryPhone final : public PhoneLink {
 public:
  enum class Answer {
    apply,   // applies it and says so
    refuse,  // applies nothing and answers outside 2xx: certainly not applied
    silent,  // applies it and never answers: the desktop can't know
  };
  // The answer to request number `n`, counted from 1 since the script was
  // given.
  using Script = std::function<Answer(int n)>;

  // The error text of a refused request to `path`.
  static std::string refusal(std::string_view path) { return "refused " + std::string(path); }
  static constexpr std::string_view kSilence = "no answer";

  void answer(Answer a) {
    script([a](int) { return a; });
  }
  void script(Script s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
    scriptFrom_ = sent_.size();
  }

  PostResult postSigned(const PhoneAddress& phone, std::string_view path, const FieldMap& fields) override {
    if (!phone.origin) return std::unexpected(PostFailure{phone.origin.error(), false});
    nlohmann::json body = nlohmann::json::object();
    for (const auto& [name, value] : fields) std::visit([&](const auto& v) { body[name] = v; }, value);
    std::lock_guard lock(mu_);
    sent_.push_back({std::string(path), body});
    const Answer a = script_ ? script_(static_cast<int>(sent_.size() - scriptFrom_)) : Answer::apply;
    if (a == Answer::refuse) return std::unexpected(PostFailure{Error(refusal(path)), false});
    const auto edit = phone::readEdit(path, body);
    if (!edit) return std::unexpected(PostFailure{Error(edit.error().reason), false});
    phone::applyEdit(text_, *edit);
    if (a == Answer::silent) return std::unexpected(PostFailure{Error(std::string(kSilence)), true});
    return {};
  }

  // Reads are recorded as requests too, with no fields; a refused or silent
  // one fails, and a phone without the read answers as one that lacks it.
  Result<std::optional<std::string>> readText(const PhoneAddress& phone) override {
    if (!phone.origin) return fail(phone.origin.error());
    std::lock_guard lock(mu_);
    sent_.push_back({"/text", nlohmann::json::object()});
    const Answer a = script_ ? script_(static_cast<int>(sent_.size() - scriptFrom_)) : Answer::apply;
    if (a == Answer::refuse) return fail(refusal("/text"));
    if (a == Answer::silent) return fail(std::string(kSilence));
    if (!reads_) return std::nullopt;
    return std::optional<std::string>(text_);
  }

  // What the phone's field holds, changed on the phone itself.
  void setText(std::string text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
  }
  // Whether the phone offers the read (it does unless told).
  void offerRead(bool offered) {
    std::lock_guard lock(mu_);
    reads_ = offered;
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  Script script_;
  std::size_t scriptFrom_ = 0;
  std::vector<Sent> sent_;
  std::string text_;
  bool reads_ = true;
};

}  // namespace qwibit::test
