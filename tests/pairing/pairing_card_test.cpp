// What the pairing window and qwibit-keygen show. That the QR code reads
// back as the URI is checked with a real decoder (pairing_tools.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "pairing/pairing_card.h"
#include "pairing/pairing_uri.h"
#include "qr/qr_image.h"
#include "support/key_support.h"
#include "text/encoding.h"

namespace qwibit {
namespace {

using namespace qwibit::test;

TEST(PairingCard, HoldsTheUriItsCodeAndTheTextsToTypeByHand) {
  const PkeyHandle key = privateKeyFromBase64(kTestKeyText).value();
  auto card = pairingCard(key, "lab 2", "studio");
  ASSERT_TRUE(card) << card.error().text;
  const Bytes point = hexDecode(kTestPointHex).value();
  EXPECT_EQ(card->uri, pairingUri("lab 2", point, "studio"));
  EXPECT_EQ(card->title, "与手机配对");
  EXPECT_EQ(card->instruction, "用手机端的 Qwibit 扫描二维码完成配对");
  ASSERT_EQ(card->fields.size(), 2u);
  EXPECT_EQ(card->fields[0].label, "key id");
  EXPECT_EQ(card->fields[0].value, "lab 2");
  EXPECT_EQ(card->fields[1].label, "公钥");
  EXPECT_EQ(card->fields[1].value, base64Encode(point));
  // A QR symbol of version v is 17 + 4v modules wide; the URI of 133 bytes
  // needs version 8 at level M.
  EXPECT_EQ(card->code.size, 17 + 4 * 8);
  const int shown = card->pointsPerModule * (card->code.size + 2 * kQrQuietZone);
  EXPECT_GE(shown, 250);
  EXPECT_LE(shown, 300);
}

TEST(PairingCard, AHostNameTooLongForAnyCodeIsAnError) {
  auto card = pairingCard(privateKeyFromBase64(kTestKeyText).value(), "desktop-v1", std::string(3000, 'a'));
  ASSERT_FALSE(card);
  EXPECT_EQ(card.error().text, "二维码内容太长（3130 字节）");
}

TEST(QrImage, DrawsBlackModulesOnWhiteInsideTheQuietZone) {
  auto code = encodeQr("x");
  ASSERT_TRUE(code) << code.error().text;
  ASSERT_EQ(code->size, 21);
  const GrayImage image = qrImage(*code, 3);
  ASSERT_EQ(image.width, (21 + 8) * 3);
  ASSERT_EQ(image.height, image.width);
  const auto at = [&](int x, int y) { return image.pixels[static_cast<std::size_t>(y) * image.width + x]; };
  // The quiet zone is white all round; the finder pattern's corner is black
  // and fills the whole square of its module.
  for (int i = 0; i < image.width; ++i) {
    for (int q = 0; q < 4 * 3; ++q) {
      ASSERT_EQ(at(i, q), 255);
      ASSERT_EQ(at(q, i), 255);
      ASSERT_EQ(at(i, image.height - 1 - q), 255);
      ASSERT_EQ(at(image.width - 1 - q, i), 255);
    }
  }
  for (int y = 12; y < 15; ++y) {
    for (int x = 12; x < 15; ++x) EXPECT_EQ(at(x, y), 0);
  }
  EXPECT_EQ(std::count(image.pixels.begin(), image.pixels.end(), 0) % 9, 0);
}

}  // namespace
}  // namespace qwibit
