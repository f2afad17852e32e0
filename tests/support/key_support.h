// Shared by the signing tests: the fixed test key, a scratch folder and a
// scoped environment variable.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "keys/ec_key.h"
#include "text/encoding.h"

namespace qwibit::test {

// The P-256 key of RFC 6979, appendix A.2.5: its key text (base64 of the
// 32-byte scalar), its public point and its PEM, the last two made with
// another library.
inline constexpr std::string_view kTestKeyText = "ya+p2EW6dRZrXCFXZ7HWk05Qw9s26JsSe4piKxIPZyE=";
inline constexpr std::string_view kTestScalarHex = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
inline constexpr std::string_view kTestPointHex =
    "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
inline constexpr std::string_view kTestPublicPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEYP7UuiVanTHJYet0xjVtaMBJuJI7\n"
    "Yfps5mliLmDyn7Z5A/4QCLi8maQa6elWKLxk8vGyDC1+n1F3o8KU1EYimQ==\n"
    "-----END PUBLIC KEY-----\n";

// The test key as a key settings file: mask a0 a1 … b4, four 11-byte fragments.
inline constexpr std::string_view kTestMaskHex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4";
inline constexpr std::string_view kTestFragmentsHex =
    "d9c089d396e0f191ccfbf0,d9f4eee8f7ea86fae4df90,94f3d49dd69491e2daf9ce,98ddc7e4c8f8e2e9cde59c";
inline std::string testSettingsText() {
  return "# test key\nrevealMask=" + std::string(kTestMaskHex) +
         "\ndesktopKeyFragments=" + std::string(kTestFragmentsHex) + "\n";
}

// The error's text followed by its causes' texts, one per line.
// Bytes of a hex text that the test wrote itself.
inline Bytes hex(std::string_view h) {
  auto b = hexDecode(h);
  EXPECT_TRUE(b) << h;
  return b.value_or(Bytes{});
}

// The key's public point, uncompressed, in hex.
inline std::string pointHexOf(const PkeyHandle& key) {
  auto point = publicPointUncompressed(key);
  EXPECT_TRUE(point) << point.error().text;
  return point ? hexEncode(*point) : std::string();
}

inline std::string errorChain(const Error& e) {
  std::string out = e.text;
  for (auto c = e.cause; c; c = c->cause) out += "\n" + c->text;
  return out;
}

// Writes `text` to `p`, readable and writable by its owner alone, as a key
// settings file must be.
inline void writeFile(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder, removed with everything in it at the end of the scope.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qwibit-sign-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, given nullopt, unsets) a variable and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    set(value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { set(old_); }
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace qwibit::test
