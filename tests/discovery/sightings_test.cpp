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
  if (const auto* f = std::get_if<PhoneFound>(&e)) *os << "found " << f->name << " at " << f->address << " " << f->pin;
  if (const auto* l = std::get_if<PhoneLost>(&e)) *os << "lost " << l->name << (l->https ? " https " : " ") << l->pin;
  if (const auto* x = std::get_if<FinderFailed>(&e)) *os << "failed: " << x->error.text;
}
bool operator==(const PhoneFound& a, const PhoneFound& b) {
  return a.name == b.name && a.address == b.address && a.pin == b.pin;
}
bool operator==(const PhoneLost& a, const PhoneLost& b) {
  return a.name == b.name && a.https == b.https && a.pin == b.pin;
}
bool operator==(const ListedPhone& a, const ListedPhone& b) {
  return a.name == b.name && a.address == b.address && a.mark == b.mark;
}
void PrintTo(const ListedPhone& p, std::ostream* os) { *os << p.name << "\t" << p.address << "\t" << markWord(p.mark); }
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
      // Addresses that can't be a phone on the LAN: a neighbour pointing the
      // text at this computer, at nowhere, or at everyone.
      {"127.0.0.1", 5050, {"v=1"}, nullptr, false},
      {"127.8.9.10", 5050, {"v=1"}, nullptr, false},
      {"0.0.0.0", 5050, {"v=1"}, nullptr, false},
      {"0.1.2.3", 5050, {"v=1"}, nullptr, false},
      {"224.0.0.1", 5050, {"v=1"}, nullptr, false},
      {"239.255.255.250", 5050, {"v=1"}, nullptr, false},
      {"255.255.255.255", 5050, {"v=1"}, nullptr, false},
      {"169.254.1.2", 5050, {"v=1"}, nullptr, false},
      {"::1", 5050, {"v=1"}, nullptr, false},
      {"::", 5050, {"v=1"}, nullptr, false},
      {"ff02::1", 5050, {"v=1"}, nullptr, false},
      {"::ffff:127.0.0.1", 5050, {"v=1"}, nullptr, false},
      {"::ffff:192.0.2.7", 5050, {"v=1"}, nullptr, false},
      {"10.1.2.3", 5050, {"v=1"}, "10.1.2.3:5050", false},  // private ranges are LANs
      {"223.255.255.254", 5050, {"v=1"}, "223.255.255.254:5050", false},
      {"169.255.0.1", 5050, {"v=1"}, "169.255.0.1:5050", false},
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
  EXPECT_EQ(s.seen(at("eth0/v6", "Pixel", "2001:db8::7")), (Events{PhoneFound{"Pixel", "[2001:db8::7]:5050", ""}}));
  EXPECT_EQ(s.seen(at("eth0/v4", "Pixel", "192.0.2.7")), (Events{PhoneFound{"Pixel", "192.0.2.7:5050", ""}}));
  // An IPv6 sighting on another interface changes nothing.
  EXPECT_EQ(s.seen(at("wlan0/v6", "Pixel", "2001:db8::8")), Events{});
  // Resolved again at a new address (DHCP gave it another one).
  EXPECT_EQ(s.seen(at("eth0/v4", "Pixel", "192.0.2.9")), (Events{PhoneFound{"Pixel", "192.0.2.9:5050", ""}}));
  // Then announcing a protocol it does not speak: as if that sighting went.
  EXPECT_EQ(s.seen(at("eth0/v4", "Pixel", "192.0.2.9", {"v=2"})),
            (Events{PhoneFound{"Pixel", "[2001:db8::7]:5050", ""}}));
  EXPECT_EQ(s.gone("eth0/v6"), (Events{PhoneFound{"Pixel", "[2001:db8::8]:5050", ""}}));
  EXPECT_EQ(s.gone("unknown"), Events{});
  EXPECT_EQ(s.gone("wlan0/v6"), (Events{PhoneLost{"Pixel", false, ""}}));
  EXPECT_EQ(s.gone("wlan0/v6"), Events{});
  // One that never reached anything is never reported.
  EXPECT_EQ(s.seen(at("eth0/v4", "Old", "192.0.2.5", {"v=2"})), Events{});
  EXPECT_EQ(s.gone("eth0/v4"), Events{});
}

TEST(Sightings, AnInstanceThatIsRenamedMovesToItsNewPhone) {
  Sightings s;
  s.seen(at("k", "Pixel", "192.0.2.7"));
  EXPECT_EQ(s.seen(at("k", "Pixel 2", "192.0.2.7")),
            (Events{PhoneLost{"Pixel", false, ""}, PhoneFound{"Pixel 2", "192.0.2.7:5050", ""}}));
  EXPECT_EQ(s.forgetAll(), (Events{PhoneLost{"Pixel 2", false, ""}}));
  EXPECT_EQ(s.gone("k"), Events{});
}

// Two well-formed pk values and their pins.
const std::string kPkA = std::string(43, 'A') + "=";
const std::string kPkB = "n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=";
const std::string kPinA = "sha256//" + kPkA;
const std::string kPinB = "sha256//" + kPkB;

TEST(AnnouncedPin, IsTheKeyOfAnHttpsAnnouncementWhenWellFormed) {
  using Txt = std::vector<std::string>;
  struct {
    Txt txt;
    std::string pin;
  } cases[] = {
      {{"v=1", "tls=1", "pk=" + kPkB}, kPinB},
      {{"PK=" + kPkB, "TLS=1"}, kPinB},
      {{"v=1", "tls=0", "pk=" + kPkB}, ""},  // no TLS: no key to check
      {{"v=1", "pk=" + kPkB}, ""},
      {{"tls=1"}, ""},
      {{"tls=1", "pk"}, ""},
      {{"tls=1", "pk=" + kPkB.substr(0, 43)}, ""},          // unpadded
      {{"tls=1", "pk=" + kPkB + "AAAA"}, ""},               // 35 bytes
      {{"tls=1", "pk=" + std::string(43, '-') + "="}, ""},  // base64url
      {{"tls=1", "pk=" + kPkB.substr(0, 42) + "\n="}, ""},  // a control inside
      {{"tls=1", "pk=" + kPkB, "pk=" + kPkA}, kPinB},       // the first of a key counts
  };
  for (const auto& c : cases) EXPECT_EQ(announcedPin(c.txt), c.pin) << ::testing::PrintToString(c.txt);
}

// A neighbour announcing a paired phone's name: with another key, none, or
// plain HTTP, from another address or, taking turns, under the same key.
TEST(Sightings, AnnouncementsOfOneNameWithOtherKeysAreOtherPhones) {
  Sightings s;
  const std::vector<std::string> real{"v=1", "tls=1", "pk=" + kPkA};
  EXPECT_EQ(s.seen(at("eth0/Lei", "Lei Phone", "192.0.2.20", real)),
            (Events{PhoneFound{"Lei Phone", "https://192.0.2.20:5050", kPinA}}));
  // A resolver that reports the neighbour's records for the same name next.
  EXPECT_EQ(s.seen(at("eth0/Lei", "Lei Phone", "192.0.2.66", {"v=1", "tls=1", "pk=" + kPkB})),
            (Events{PhoneFound{"Lei Phone", "https://192.0.2.66:5050", kPinB}}));
  EXPECT_EQ(s.seen(at("eth0/Lei", "Lei Phone", "192.0.2.66", {"v=1", "tls=1"})),
            (Events{PhoneFound{"Lei Phone", "https://192.0.2.66:5050", ""}}));
  EXPECT_EQ(s.seen(at("eth0/Lei", "Lei Phone", "192.0.2.66", {"v=1"})),
            (Events{PhoneFound{"Lei Phone", "192.0.2.66:5050", ""}}));
  // Turns past kMaxPhonesPerKey start afresh: the key stands for the newest.
  EXPECT_EQ(s.seen(at("eth0/Lei", "Lei Phone", "192.0.2.66", {"v=1", "tls=1", "pk=" + std::string(43, 'C') + "="})),
            (Events{PhoneLost{"Lei Phone", true, kPinA}, PhoneLost{"Lei Phone", true, kPinB},
                    PhoneLost{"Lei Phone", true, ""}, PhoneLost{"Lei Phone", false, ""},
                    PhoneFound{"Lei Phone", "https://192.0.2.66:5050", "sha256//" + std::string(43, 'C') + "="}}));
  EXPECT_EQ(s.seen(at("eth0/Lei", "Lei Phone", "192.0.2.20", real)),
            (Events{PhoneFound{"Lei Phone", "https://192.0.2.20:5050", kPinA}}));
  // The real phone's new address (DHCP) replaces its old one: still one phone.
  EXPECT_EQ(s.seen(at("eth0/Lei", "Lei Phone", "192.0.2.21", real)),
            (Events{PhoneFound{"Lei Phone", "https://192.0.2.21:5050", kPinA}}));
  EXPECT_EQ(s.gone("eth0/Lei").size(), 2u);
}

TEST(Sightings, AFloodPushesOutTheOldestUnpairedPhoneAndNeverAPairedOne) {
  Sightings s([](std::string_view pin) { return pin == kPinA; });
  const std::vector<std::string> paired{"v=1", "tls=1", "pk=" + kPkA};
  EXPECT_EQ(s.seen(at("real", "Lei Phone", "192.0.2.20", paired)).size(), 1u);
  std::size_t found = 0, lost = 0;
  for (int i = 0; i < 300; ++i) {
    for (const FinderEvent& e : s.seen(at("k" + std::to_string(i), "fake " + std::to_string(i), "192.0.2.66"))) {
      found += std::holds_alternative<PhoneFound>(e);
      lost += std::holds_alternative<PhoneLost>(e);
    }
  }
  EXPECT_EQ(found, 300u);
  EXPECT_EQ(lost, 300u - kMaxPhones);
  EXPECT_TRUE(s.paired("real"));
  EXPECT_FALSE(s.paired("k299"));
  EXPECT_FALSE(s.paired("k0"));
  // The oldest left goes next; a late real phone still gets in.
  EXPECT_EQ(s.seen(at("late", "late", "192.0.2.8")),
            (Events{PhoneLost{"fake " + std::to_string(300 - kMaxPhones), false, ""},
                    PhoneFound{"late", "192.0.2.8:5050", ""}}));
  EXPECT_EQ(s.gone("k0"), Events{});  // pushed out already
  EXPECT_EQ(s.forgetAll().size(), kMaxPhones + 1);
  // One phone's sightings are bounded too.
  for (int i = 0; i < 100; ++i) s.seen(at("one/" + std::to_string(i), "phone 0", "2001:db8::1"));
  for (int i = 0; i < 100; ++i) s.gone("one/" + std::to_string(i));
  EXPECT_TRUE(s.forgetAll().empty());
  // Names that show alike are one phone.
  EXPECT_EQ(s.seen(at("a", std::string(63, 'x') + "1", "192.0.2.1")),
            (Events{PhoneFound{std::string(63, 'x'), "192.0.2.1:5050", ""}}));
  EXPECT_EQ(s.seen(at("b", std::string(63, 'x') + "2", "192.0.2.2")), Events{});
}

TEST(FoundPhones, KeepsTheListInOrderAndSaysWhenItChanged) {
  FoundPhones phones;
  EXPECT_TRUE(phones.apply(PhoneFound{"b", "192.0.2.2:5050", ""}));
  EXPECT_TRUE(phones.apply(PhoneFound{"a", "https://192.0.2.1:5051", ""}));
  EXPECT_FALSE(phones.apply(PhoneFound{"a", "https://192.0.2.1:5051", ""}));
  EXPECT_TRUE(phones.apply(PhoneFound{"a", "https://192.0.2.3:5051", ""}));
  EXPECT_FALSE(phones.apply(PhoneLost{"c", false, ""}));
  EXPECT_FALSE(phones.apply(PhoneLost{"a", false, ""}));  // not the https one
  EXPECT_FALSE(phones.apply(FinderFailed{Error("gone")}));
  const std::vector<ListedPhone> want{{"a", "https://192.0.2.3:5051", PhoneMark::fresh},
                                      {"b", "192.0.2.2:5050", PhoneMark::unencrypted}};
  EXPECT_EQ(phones.list(), want);
  EXPECT_TRUE(phones.apply(PhoneLost{"a", true, ""}));
  EXPECT_EQ(phones.list(), (std::vector<ListedPhone>{{"b", "192.0.2.2:5050", PhoneMark::unencrypted}}));
}

TEST(FoundPhones, MarksWhatEachPhoneIsAndListsThePairedFirst) {
  FoundPhones phones;
  for (const PhoneFound& p : std::vector<PhoneFound>{
           {"Lei Phone", "https://192.0.2.66:5051", kPinB},  // the neighbour's key
           {"Lei Phone", "https://192.0.2.67:5051", ""},     // no key
           {"Lei Phone", "192.0.2.68:5050", ""},             // no TLS
           {"Lei Phone", "https://192.0.2.20:5051", kPinA},  // the paired one
           {"Another", "https://192.0.2.30:5051", kPinB},
           {"Plain", "192.0.2.31:5050", ""},
           {"Zed", "https://192.0.2.32:5051", kPinA},  // the paired key, under another name
       })
    phones.apply(p);
  const auto paired = [](std::string_view pin) { return pin == kPinA; };
  const std::vector<ListedPhone> want{
      {"Lei Phone", "https://192.0.2.20:5051", PhoneMark::paired},
      {"Zed", "https://192.0.2.32:5051", PhoneMark::paired},
      {"Another", "https://192.0.2.30:5051", PhoneMark::fresh},
      {"Lei Phone", "192.0.2.68:5050", PhoneMark::nameClash},
      {"Lei Phone", "https://192.0.2.67:5051", PhoneMark::nameClash},
      {"Lei Phone", "https://192.0.2.66:5051", PhoneMark::nameClash},
      {"Plain", "192.0.2.31:5050", PhoneMark::unencrypted},
  };
  EXPECT_EQ(phones.list(paired), want);
  // Nothing paired: no clash either.
  EXPECT_EQ(phones.list()[0], (ListedPhone{"Another", "https://192.0.2.30:5051", PhoneMark::fresh}));
  EXPECT_EQ(markWord(PhoneMark::paired), "paired");
  EXPECT_EQ(markWord(PhoneMark::fresh), "new");
  EXPECT_EQ(markWord(PhoneMark::unencrypted), "unencrypted");
  EXPECT_EQ(markWord(PhoneMark::nameClash), "name-clash");
}

}  // namespace
}  // namespace qwibit
