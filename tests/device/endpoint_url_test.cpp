#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "device/endpoint_url.h"
#include "device/phone_address.h"

namespace qwibit {
namespace {

constexpr const char* kEmpty = "IP地址不能为空";

// The error for an address that reaches no phone.
std::string invalid(const std::string& shown) { return "IP地址无效: " + shown; }

TEST(EndpointURL, AcceptedForms) {
  struct {
    std::string address;
    std::string want;  // URL for /insert, or the error text
  } cases[] = {
      {"192.168.1.20", "http://192.168.1.20:5050/insert"},
      {"192.168.1.20:8080", "http://192.168.1.20:8080/insert"},
      {"http://192.168.1.20:8080/", "http://192.168.1.20:8080/insert"},
      {"192.168.1.20//", "http://192.168.1.20:5050/insert"},
      {"192.168.1.20:", "http://192.168.1.20:5050/insert"},
      {"[fd00::20]:8080", "http://[fd00::20]:8080/insert"},
      {"[fd00::20]:", "http://[fd00::20]:5050/insert"},
      {"fd00::20", "http://[fd00::20]:5050/insert"},
      {"[fd00::20]", "http://[fd00::20]:5050/insert"},
      {"fe80::1:8080", "http://[fe80::1:8080]:5050/insert"},  // one IPv6 address, no port
      // An IPv4-mapped address goes to the IPv4 address it reaches.
      {"[::ffff:192.168.1.20]:1", "http://192.168.1.20:1/insert"},
      {"https://[::FFFF:c0a8:114]", "https://192.168.1.20:5051/insert"},
      {"0x7f.example", "http://0x7f.example:5050/insert"},  // a name: its last label is no number
      {"phone-0x1.local", "http://phone-0x1.local:5050/insert"},
      {"\u3000 192.168.1.20:8080\t\n", "http://192.168.1.20:8080/insert"},  // Unicode trim
      {"phone.local", "http://phone.local:5050/insert"},
      {"my-phone.local.:65535", "http://my-phone.local.:65535/insert"},
      {"localhost", "http://localhost:5050/insert"},
      {"192.168.1.20:08080", "http://192.168.1.20:08080/insert"},    // decimal, leading zero allowed
      {"https://192.168.1.20", "https://192.168.1.20:5051/insert"},  // TLS has a port of its own
      {"https://192.168.1.20:5050/", "https://192.168.1.20:5050/insert"},
      {"https://[fd00::20]", "https://[fd00::20]:5051/insert"},
      {"https://fd00::20", "https://[fd00::20]:5051/insert"},
      // The scheme in either case; the host and port go out as typed.
      {"HTTPS://Phone.Local:05051/", "https://Phone.Local:05051/insert"},
      {"Http://[0:0:0:0:0:0:0:1]", "http://[0:0:0:0:0:0:0:1]:5050/insert"},
      {" https://phone.local: ", "https://phone.local:5051/insert"},
      {":8080", kEmpty},
      {"http://", kEmpty},
      {"https://", kEmpty},
      {"https:///", kEmpty},
      {"/", kEmpty},
      {"", kEmpty},
      {"[]", kEmpty},
      {"[]:8080", kEmpty},
  };
  for (const auto& c : cases) {
    auto got = endpointURL(c.address, "/insert");
    EXPECT_EQ(got ? *got : got.error().text, c.want) << "address: \"" << c.address << "\"";
  }
}

TEST(EndpointURL, RejectedKinds) {
  struct {
    const char* kind;
    std::string address;
    std::string shown;  // the address as the error shows it
  } cases[] = {
      {"fragment", "127.0.0.1#x", "127.0.0.1#x"},
      {"path", "host:5050/evil", "host:5050/evil"},
      {"inner path", "192.168.1.20/x", "192.168.1.20/x"},
      {"user info", "a@host", "a@host"},
      {"query", "host?x=1", "host?x=1"},
      {"NUL", std::string("127.0.0.1\0:80", 13), "127.0.0.1\\u0000:80"},
      {"line feed inside", "127.0.0.1\n:80", "127.0.0.1\\u000a:80"},
      {"port not a number", "10.0.0.5:abc", "10.0.0.5:abc"},
      {"port 0", "10.0.0.5:0", "10.0.0.5:0"},
      {"port too big", "10.0.0.5:65536", "10.0.0.5:65536"},
      {"port signed", "10.0.0.5:+80", "10.0.0.5:+80"},
      {"stray bracket", "[10.0.0.5:8080", "[10.0.0.5:8080"},
      {"junk after bracket", "[fd00::20]x:80", "[fd00::20]x:80"},
      {"doubled brackets", "[[fd00::20]]", "[[fd00::20]]"},
      {"IPv4 in brackets", "[10.0.0.5]:80", "[10.0.0.5]:80"},
      {"bad IPv6", "fd00:::20", "fd00:::20"},
      {"IPv4 out of range", "192.168.1.300", "192.168.1.300"},
      {"short IPv4", "127.1", "127.1"},
      {"number as host", "2130706433", "2130706433"},
      // What resolvers and libcurl read as 127.0.0.1 in other spellings: each
      // would be a second origin for one phone, with a pin of its own.
      {"hex number", "https://0x7f000001:5051", "https://0x7f000001:5051"},
      {"hex number, upper-case X", "0X7F000001", "0X7F000001"},
      {"hex last part", "127.0.0.0x1", "127.0.0.0x1"},
      {"hex parts", "0x7f.0.0.0x1", "0x7f.0.0.0x1"},
      {"hex first part", "0x7f.0.0.1", "0x7f.0.0.1"},
      {"octal part", "0177.0.0.1", "0177.0.0.1"},
      {"leading zero", "127.0.0.01", "127.0.0.01"},
      {"three parts", "127.0.1", "127.0.1"},
      {"bare 0x", "phone.0x", "phone.0x"},
      {"number with a trailing dot", "127.0.0.1.", "127.0.0.1."},
      // The unspecified addresses reach this computer, not a phone.
      {"0.0.0.0", "0.0.0.0", "0.0.0.0"},
      {"0.0.0.0 over TLS", "https://0.0.0.0:5051", "https://0.0.0.0:5051"},
      {"[::]", "[::]", "[::]"},
      {"::", "::", "::"},
      {"[::] spelt long", "[0:0:0:0:0:0:0:0]:80", "[0:0:0:0:0:0:0:0]:80"},
      {"mapped 0.0.0.0", "[::ffff:0.0.0.0]", "[::ffff:0.0.0.0]"},
      {"mapped 0.0.0.0 in hex", "https://[::ffff:0:0]", "https://[::ffff:0:0]"},
      {"inner space", "192.168.1.20 :80", "192.168.1.20 :80"},
      {"second http:// stays", "http://http://192.168.1.20", "http://http://192.168.1.20"},
      {"https after http", "http://https://192.168.1.20", "http://https://192.168.1.20"},
      {"http after https", "https://http://192.168.1.20", "https://http://192.168.1.20"},
      {"https after upper-case http", "HTTP://HTTPS://192.168.1.20", "HTTP://HTTPS://192.168.1.20"},
      {"escape sequence", "\x1b]0;x\x07\xc2\x9b\xff", "\\u001b]0;x\\u0007\\u009b\uFFFD"},
      {"hyphen at a label's end", "phone-.local", "phone-.local"},
      {"empty label", "phone..local", "phone..local"},
      {"underscore", "my_phone", "my_phone"},
      {"non-ASCII name", "手机.local", "手机.local"},
      {"label over 63", std::string(64, 'a') + ".local", std::string(64, 'a') + ".local"},
  };
  for (const auto& c : cases) {
    auto got = endpointURL(c.address, "/insert");
    EXPECT_EQ(got ? *got : got.error().text, invalid(c.shown)) << c.kind;
  }
}

TEST(EndpointURL, OnePhoneHasOneOrigin) {
  struct {
    std::string origin;
    std::vector<std::string> spellings;  // each must give `origin`
  } phones[] = {
      {"http://192.168.1.10:5050",
       {"192.168.1.10", "192.168.1.10:5050", "http://192.168.1.10", "http://192.168.1.10/", " 192.168.1.10:5050/ ",
        "HTTP://192.168.1.10", "192.168.1.10:05050"}},
      // The same host over TLS is another phone, whichever port it is on.
      {"https://192.168.1.10:5051", {"https://192.168.1.10", "https://192.168.1.10:5051/", "HTTPS://192.168.1.10"}},
      {"https://192.168.1.10:5050", {"https://192.168.1.10:5050", "Https://192.168.1.10:05050"}},
      {"https://localhost:5078",
       {"https://localhost:5078", "https://LOCALHOST:5078", "https://LocalHost:5078", "https://localhost:05078",
        "HTTPS://localhost:5078/", "https://localhost.:5078"}},
      // IPv6 in its RFC 5952 form: lower case, the longest zero run cut.
      {"https://[::1]:5078",
       {"https://[::1]:5078", "https://[0:0:0:0:0:0:0:1]:5078", "https://[::0:1]:5078", "https://[0::1]:5078",
        "https://[0000::0001]:5078"}},
      {"http://[fd00::20]:5050", {"fd00::20", "[FD00::20]", "[fd00:0:0:0:0:0:0:20]:5050", "[fd00:0::0:20]:"}},
      {"http://[2001:db8::1:0:0:1]:5050", {"2001:db8:0:0:1:0:0:1", "[2001:DB8::1:0:0:1]"}},
      // An IPv4-mapped address is the IPv4 address it reaches.
      {"http://127.0.0.1:5050",
       {"127.0.0.1", "[::ffff:127.0.0.1]", "[::FFFF:7f00:1]", "[0:0:0:0:0:ffff:127.0.0.1]", "::ffff:127.0.0.1"}},
      {"https://192.168.1.10:5051", {"https://[::ffff:192.168.1.10]", "https://[::ffff:c0a8:10a]:05051"}},
      {"http://phone.local:8080", {"Phone.Local:8080", "PHONE.LOCAL.:08080/"}},
  };
  for (const auto& p : phones) {
    for (const auto& address : p.spellings) {
      EXPECT_EQ(phoneOrigin(address).value_or("error"), p.origin) << address;
    }
  }

  // Nothing is resolved or unified beyond spelling: each of these is a phone
  // of its own.
  const char* apart[] = {"https://localhost:5078",       "https://127.0.0.1:5078", "https://[::1]:5078",
                         "https://[::127.0.0.1]:5078",   "http://localhost:5078",  "https://localhost:5079",
                         "https://localhost.local:5078", "https://127.0.0.2:5078", "https://[::2]:5078"};
  std::set<std::string> origins;
  for (const char* address : apart) {
    auto origin = phoneOrigin(address);
    ASSERT_TRUE(origin) << address;
    origins.insert(*origin);
  }
  EXPECT_EQ(origins.size(), std::size(apart));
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

TEST(PhoneAddress, KeyIsTheOriginOrTheAddressOfNoPhone) {
  struct {
    std::string typed, address, key, base;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", "http://127.0.0.1:5050", "http://127.0.0.1:5050"},
      {" http://127.0.0.1:5050/\n", "http://127.0.0.1:5050/", "http://127.0.0.1:5050", "http://127.0.0.1:5050"},
      {"127.0.0.1:5051", "127.0.0.1:5051", "http://127.0.0.1:5051", "http://127.0.0.1:5051"},
      // The same host over TLS is another phone, with a queue and entry of its own.
      {"https://127.0.0.1:5051", "https://127.0.0.1:5051", "https://127.0.0.1:5051", "https://127.0.0.1:5051"},
      {"https://127.0.0.1:5050", "https://127.0.0.1:5050", "https://127.0.0.1:5050", "https://127.0.0.1:5050"},
      // One phone however it is spelt; its requests go to the host as typed.
      {"HTTPS://LocalHost:05078/", "HTTPS://LocalHost:05078/", "https://localhost:5078", "https://LocalHost:05078"},
      {"[0:0:0:0:0:0:0:1]", "[0:0:0:0:0:0:0:1]", "http://[::1]:5050", "http://[0:0:0:0:0:0:0:1]:5050"},
      // An IPv4-mapped address shares the IPv4 address's queue, and its
      // requests go there.
      {"https://[::ffff:127.0.0.1]", "https://[::ffff:127.0.0.1]", "https://127.0.0.1:5051", "https://127.0.0.1:5051"},
      {"0x7f000001", "0x7f000001", "invalid 0x7f000001", ""},
      {"0.0.0.0", "0.0.0.0", "invalid 0.0.0.0", ""},
      {"\u3000", "", "invalid ", ""},
      {"a b", "a b", "invalid a b", ""},
  };
  for (const auto& c : cases) {
    const PhoneAddress phone = phoneAt(c.typed);
    EXPECT_EQ(phone.address, c.address) << c.typed;
    EXPECT_EQ(phone.key, c.key) << c.typed;
    EXPECT_EQ(phone.base, c.base) << c.typed;
    EXPECT_EQ(phone.origin.has_value(), !c.key.starts_with("invalid")) << c.typed;
  }
}

}  // namespace
}  // namespace qwibit
