/*
 * Words the trust question and gives the device link an asker that blocks its thread on a future
 * until the window answers.
 */
#include "app/ask_trust.h"

#include <future>
#include <memory>

#include "shell/shell.h"

namespace qwibit {

std::string trustDetail(const NewKey& key, const std::optional<std::string>& clash) {
  std::string text = "第一次连接 " + key.origin + "，它出示的证书指纹:\n" + displayFingerprint(key.fingerprint) +
                     "\n请与手机端显示的指纹核对，一致才信任。";
  if (clash) {
    text += "\n\n注意：它用的是已配对的手机「" + *clash + "」的名字，证书却不同：它不是那台手机。";
  }
  return text;
}

TrustAsker askInWindow(const OfferedPhones& offered) {
  return [&offered](const NewKey& key) -> Status {
    // The callback keeps its own share of the promise. It must run exactly once: get waits for it,
    // and a second set_value would throw.
    auto answered = std::make_shared<std::promise<bool>>();
    std::future<bool> trusted = answered->get_future();
    shell::askTrust(trustDetail(key, offered.clashAt(key.origin)), [answered](bool yes) { answered->set_value(yes); });
    if (!trusted.get()) return fail(kNotTrusted);
    return {};
  };
}

}  // namespace qwibit
