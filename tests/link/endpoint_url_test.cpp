#include <gtest/gtest.h>

#include <string>

#include "protocol/post_signed.h"

namespace qwibit {
namespace {

constexpr const char* kEmpty = "IP地址不能为空";

TEST(EndpointURL, AddressTable) {
  struct {
    std::string address;
    std::string want;  // URL for /insert, or the error text
  } cases[] = {
      {"192.168.1.20", "http://192.168.1.20:5050/insert"},
      {"192.168.1.20:8080", "http://192.168.1.20:8080/insert"},
      {"http://192.168.1.20:8080/", "http://192.168.1.20:8080/insert"},
      {"https://192.168.1.20", "http://192.168.1.20:5050/insert"},
      {"http://https://192.168.1.20", "http://192.168.1.20:5050/insert"},
      {"192.168.1.20//", "http://192.168.1.20:5050/insert"},
      {"192.168.1.20:", "http://192.168.1.20:5050/insert"},
      {"[fd00::20]:8080", "http://[fd00::20]:8080/insert"},
      {"[fd00::20]:", "http://[fd00::20]:5050/insert"},
      {"fd00::20", "http://[fd00::20]:5050/insert"},
      {"[fd00::20]", "http://[fd00::20]:5050/insert"},
      {"fe80::1:8080", "http://[fe80::1:8080]:5050/insert"},  // one IPv6 address, no port
      {"10.0.0.5:abc", "http://10.0.0.5:abc/insert"},          // left to the URL parser
      {"[10.0.0.5:8080", "http://[10.0.0.5:8080/insert"},      // one colon: split there
      {":8080", kEmpty},
      {"http://", kEmpty},
      {"/", kEmpty},
      // Beyond the table.
      {"", kEmpty},
      {"\u3000 192.168.1.20:8080\t\n", "http://192.168.1.20:8080/insert"},  // Unicode trim
      {"https://http://192.168.1.20", "http://http://192.168.1.20/insert"},  // "http://" only first
      {"HTTP://192.168.1.20", "http://HTTP://192.168.1.20/insert"},  // prefixes are case-sensitive
      {"https:///", kEmpty},
      {"[]", kEmpty},
      {"[]:8080", kEmpty},
      {"[[fd00::20]]", "http://[fd00::20]:5050/insert"},       // every bracket at the ends goes
      {"[fd00::20]x:80", "http://[fd00::20]x:80]:5050/insert"},  // junk after "]": not split
      {"a]:80", "http://a]:80/insert"},                         // stray "]": one colon split
      {"phone.local", "http://phone.local:5050/insert"},
      {"192.168.1.20:8080/x", "http://192.168.1.20:8080/x/insert"},  // inner "/" stays
      {"192.168.1.20 :80", "http://192.168.1.20 :80/insert"},        // inner space stays
  };
  for (const auto& c : cases) {
    auto got = endpointURL(c.address, "/insert");
    EXPECT_EQ(got ? *got : got.error().text, c.want) << "address: \"" << c.address << "\"";
  }
}

TEST(EndpointURL, AppendsThePathAsGiven) {
  struct {
    std::string path, want;
  } cases[] = {
      {"/key/return", "http://192.168.1.20:5050/key/return"},
      {"/delete", "http://192.168.1.20:5050/delete"},
      {"/input", "http://192.168.1.20:5050/input"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(endpointURL("192.168.1.20", c.path).value_or("error"), c.want) << "path: " << c.path;
  }
}

}  // namespace
}  // namespace qwibit
