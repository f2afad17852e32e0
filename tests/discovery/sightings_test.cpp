// What the backends share, with no daemon: an announcement read as outside
// data, and resolved sightings turned into phones found and lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/announcement.h"
#include "discovery/found_phones.h"
#include "discovery/sightings.h"

namespace qwibit {

// Events as text, so that a failing comparison shows them.
void PrintTo(const FinderEvent& e, std::ostream* os) {
  if (const auto* f = std::get_if<PhoneFound>(&e)) *os << "found " << f->name << " at " << f->address;
  if (const auto* l = std::get_if<PhoneLost>(&e)) *os << "lost " << l->name;
  if (const auto* x = std::get_if<FinderFailed>(&e)) *os << "failed: " << x->error.text;
}
bool operator==(const PhoneFound& a, const PhoneFound& b) { return a.name == b.name && a.address == b.address; }
bool operator==(const PhoneLost& a, const PhoneLost& b) { return a.name == b.name; }
bool operator==(const FinderFailed& a, const FinderFailed& b) { return a.error.text == b.error.text; }

namespace {

using Events = std::vector<FinderEvent>;

TEST(ShownName, CutsAt63BytesOnACharacterAndEscapes) {
  const std::string sixtyThree(63, 'a');
  struct {
    std::string announced, shown;
  } cases[] = {
      {"Pixel 8", "Pixel 8"},
      {"<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},  // markup is only text here
      {"a\x1b[2Jb\n", "a\\u001b[2Jb\\u000a"},
      {"bad \xff\xe4\xbd", "bad \uFFFD\uFFFD\uFFFD"},
      {std::string("nul\0in", 6), "nul\\u0000in"},
      {sixtyThree, sixtyThree},
      {sixtyThree + "b", sixtyThree},
      // 21 × 3 bytes fit; the 22nd character is left out whole, never cut.
      {std::string(62, 'a') + "你", std::string(62, 'a')},
      {[] {
         std::string s;
         for (int i = 0; i < 22; ++i) s += "你";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 21; ++i) s += "你";
         return s;
       }()},
      {std::string(62, 'a') + "\xff\xff", std::string(62, 'a') + "\uFFFD"},  // invalid bytes count one each
  };
  for (const auto& c : cases) EXPECT_EQ(shownName(c.announced), c.shown) << "announced: " << c.announced;
}

TEST(AnnouncedAddress, IsWhatAUserWouldType) {
  using Txt = std::vector<std::string>;
  struct {
    std::string ip;
    std::uint16_t port;
    Txt txt;
    const char* address;  // null: not offered
    bool ipv6;
  } cases[] = {
      {"192.0.2.7", 5050, {"v=1"}, "192.0.2.7:5050", false},
      {"192.0.2.7", 5051, {"v=1", "tls=1"}, "https://192.0.2.7:5051", false},
      {"192.0.2.7", 5050, {"v=1", "tls=0"}, "192.0.2.7:5050", false},
      {"192.0.2.7", 5050, {}, "192.0.2.7:5050", false},                          // no version: the first
      {"192.0.2.7", 5050, {"V=1", "TLS=1"}, "https://192.0.2.7:5050", false},    // keys ignore case
      {"192.0.2.7", 5050, {"tls=1", "tls=0"}, "https://192.0.2.7:5050", false},  // the first of a key counts
      {"192.0.2.7", 5050, {"tls"}, "192.0.2.7:5050", false},
      {"192.0.2.7", 5050, {"tls=<b>1</b>", "x=\x1b[2J"}, "192.0.2.7:5050", false},  // other values: plain
      {"2001:db8::7", 5050, {"v=1"}, "[2001:db8::7]:5050", true},
      {"2001:DB8:0:0::7", 5051, {"tls=1"}, "https://[2001:db8::7]:5051", true},  // written the usual way
      {"192.0.2.7", 5050, {"v=2"}, nullptr, false},                              // another protocol
      {"192.0.2.7", 5050, {"v"}, nullptr, false},
      {"192.0.2.7", 0, {"v=1"}, nullptr, false},
      {"fe80::1", 5050, {"v=1"}, nullptr, false},  // link-local: needs an interface
      {"phone.local", 5050, {"v=1"}, nullptr, false},
      {"192.0.2.7:80", 5050, {"v=1"}, nullptr, false},
      {std::string("192.0.2.7\0x", 11), 5050, {"v=1"}, nullptr, false},
      {"", 5050, {"v=1"}, nullptr, false},
  };
  for (const auto& c : cases) {
    const auto got = announcedAddress(c.ip, c.port, c.txt);
    SCOPED_TRACE(c.ip + " port " + std::to_string(c.port));
    if (!c.address) {
      EXPECT_FALSE(got) << got->address;
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->address, c.address);
    EXPECT_EQ(got->ipv6, c.ipv6);
  }
}

Sighting at(std::string instance, std::string name, std::string ip, std::vector<std::string> txt = {"v=1"}) {
  return Sighting{std::move(instance), std::move(name), std::move(ip), 5050, std::move(txt)};
}

TEST(Sightings, APhoneIsFoundAtItsIPv4AddressFirstAndLostWithItsLastSighting) {
  Sightings s;
  EXPECT_EQ(s.seen(at("eth0/v6", "Pixel", "2001:db8::7")), (Events{PhoneFound{"Pixel", "[2001:db8::7]:5050"}}));
  EXPECT_EQ(s.seen(at("eth0/v4", "Pixel", "192.0.2.7")), (Events{PhoneFound{"Pixel", "192.0.2.7:5050"}}));
  // An IPv6 sighting on another interface changes nothing.
  EXPECT_EQ(s.seen(at("wlan0/v6", "Pixel", "2001:db8::8")), Events{});
  // Resolved again at a new address (DHCP gave it another one).
  EXPECT_EQ(s.seen(at("eth0/v4", "Pixel", "192.0.2.9")), (Events{PhoneFound{"Pixel", "192.0.2.9:5050"}}));
  // Then announcing a protocol it does not speak: as if that sighting went.
  EXPECT_EQ(s.seen(at("eth0/v4", "Pixel", "192.0.2.9", {"v=2"})), (Events{PhoneFound{"Pixel", "[2001:db8::7]:5050"}}));
  EXPECT_EQ(s.gone("eth0/v6"), (Events{PhoneFound{"Pixel", "[2001:db8::8]:5050"}}));
  EXPECT_EQ(s.gone("unknown"), Events{});
  EXPECT_EQ(s.gone("wlan0/v6"), (Events{PhoneLost{"Pixel"}}));
  EXPECT_EQ(s.gone("wlan0/v6"), Events{});
  // One that never reached anything is never reported.
  EXPECT_EQ(s.seen(at("eth0/v4", "Old", "192.0.2.5", {"v=2"})), Events{});
  EXPECT_EQ(s.gone("eth0/v4"), Events{});
}

TEST(Sightings, AnInstanceThatIsRenamedMovesToItsNewPhone) {
  Sightings s;
  s.seen(at("k", "Pixel", "192.0.2.7"));
  EXPECT_EQ(s.seen(at("k", "Pixel 2", "192.0.2.7")),
            (Events{PhoneLost{"Pixel"}, PhoneFound{"Pixel 2", "192.0.2.7:5050"}}));
  EXPECT_EQ(s.forgetAll(), (Events{PhoneLost{"Pixel 2"}}));
  EXPECT_EQ(s.gone("k"), Events{});
}

TEST(Sightings, HostileFloodsAreCutOff) {
  Sightings s;
  std::size_t found = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "phone " + std::to_string(i);
    found += s.seen(at("k" + std::to_string(i), name, "192.0.2.7")).size();
  }
  EXPECT_EQ(found, kMaxPhones);
  // One phone's sightings are bounded too; a new phone fits once one is lost.
  for (int i = 0; i < 100; ++i) s.seen(at("one/" + std::to_string(i), "phone 0", "2001:db8::1"));
  EXPECT_EQ(s.gone("k0"), (Events{PhoneFound{"phone 0", "[2001:db8::1]:5050"}}));
  EXPECT_EQ(s.seen(at("late", "late", "192.0.2.8")), Events{});
  EXPECT_EQ(s.gone("k1"), (Events{PhoneLost{"phone 1"}}));
  EXPECT_EQ(s.seen(at("late", "late", "192.0.2.8")), (Events{PhoneFound{"late", "192.0.2.8:5050"}}));
  EXPECT_EQ(s.forgetAll().size(), kMaxPhones);
  // Names that show alike are one phone.
  EXPECT_EQ(s.seen(at("a", std::string(63, 'x') + "1", "192.0.2.1")),
            (Events{PhoneFound{std::string(63, 'x'), "192.0.2.1:5050"}}));
  EXPECT_EQ(s.seen(at("b", std::string(63, 'x') + "2", "192.0.2.2")), Events{});
}

TEST(FoundPhones, KeepsTheListSortedAndSaysWhenItChanged) {
  FoundPhones phones;
  EXPECT_TRUE(phones.apply(PhoneFound{"b", "192.0.2.2:5050"}));
  EXPECT_TRUE(phones.apply(PhoneFound{"a", "https://192.0.2.1:5051"}));
  EXPECT_FALSE(phones.apply(PhoneFound{"a", "https://192.0.2.1:5051"}));
  EXPECT_TRUE(phones.apply(PhoneFound{"a", "192.0.2.1:5050"}));
  EXPECT_FALSE(phones.apply(PhoneLost{"c"}));
  EXPECT_FALSE(phones.apply(FinderFailed{Error("gone")}));
  const std::vector<PhoneFound> want{{"a", "192.0.2.1:5050"}, {"b", "192.0.2.2:5050"}};
  EXPECT_EQ(phones.list(), want);
  EXPECT_TRUE(phones.apply(PhoneLost{"a"}));
  EXPECT_EQ(phones.list(), (std::vector<PhoneFound>{{"b", "192.0.2.2:5050"}}));
}

}  // namespace
}  // namespace qwibit
