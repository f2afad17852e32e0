// The app's question before the first text leaves for a phone key never
// seen before.
#pragma once

#include <optional>
#include <string>

#include "app/offer_phones.h"
#include "device/device_link.h"

namespace qwibit {

// What the app says when 取消 was the answer: nothing left.
inline constexpr char kNotTrusted[] = "没有信任这台手机，什么也没有发给它；文字还在页面上";

// The text under "信任这台手机吗？": the phone, its fingerprint as the phone
// shows it, and, when `clash` names a paired phone whose name it announced
// with another key, that it is not that phone. Pure.
std::string trustDetail(const NewKey& key, const std::optional<std::string>& clash);

// The link's asker: shows the question (shell::askTrust) and holds the
// posting thread, that phone's queue, until it is answered; 取消 fails the
// request with kNotTrusted. `offered` must outlive the asker.
TrustAsker askInWindow(const OfferedPhones& offered);

}  // namespace qwibit
