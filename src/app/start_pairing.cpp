#include "app/start_pairing.h"

#include "config/user_config_dir.h"
#include "keys/key_provisioning.h"
#include "pairing/host_name.h"
#include "pairing/pairing_card.h"
#include "qr/qr_image.h"
#include "shell/shell.h"
#include "shell/show_error.h"

namespace qwibit {
namespace {

// One pixel per module: the shell scales it up, crisp, to the card's size.
shell::PairingView pairingView(const PairingCard& card) {
  const GrayImage image = qrImage(card.code, 1);
  shell::PairingView view;
  view.title = card.title;
  view.instruction = card.instruction;
  view.imageWidth = image.width;
  view.imageHeight = image.height;
  view.imagePixels.assign(image.pixels.begin(), image.pixels.end());
  view.pointsPerPixel = card.pointsPerModule;
  for (const PairingField& field : card.fields) view.fields.emplace_back(field.label, field.value);
  return view;
}

}  // namespace

bool pairAtStart(bool asked, const std::string& keyId, const std::vector<std::string>& keyFiles) {
  Result<std::string> newFile = appConfigDir();
  if (newFile) *newFile += "/" + std::string(kKeySettingsFileName);
  auto file = findOrMakeKeySettingsFile(keyFiles, newFile);
  if (!file) {
    showError(file.error());
    return false;
  }
  // A key that no phone knows yet needs pairing before the first send.
  if (!file->made && !asked) return false;
  auto card = pairingCardForFile(file->path, keyId, hostName());
  if (!card) {
    showError(card.error());
    return false;
  }
  shell::showPairing(pairingView(*card));
  return true;
}

}  // namespace qwibit
