#include "connection_table.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "client_key.h"

namespace qwibit::phone {
namespace {

struct FakeConnection final : ConnectionTable::Member {
  explicit FakeConnection(std::string n) : name(std::move(n)) {}
  void displace() override { displaced = true; }
  std::string name;
  bool displaced = false;
};

// A table and the connections in it, named by their address and a number:
// "a1" is the first from address "a".
class Connections {
 public:
  explicit Connections(ConnectionTable::Limits limits) : table(limits) {}
  ~Connections() {
    for (auto& c : all_) table.leave(c);
  }

  // A new connection from `address`: the name of the one it displaced, "" when
  // none, or "refused".
  std::string connect(const std::string& address) {
    std::vector<bool> before;
    for (const auto& c : all_) before.push_back(c.displaced);
    if (!table.makeRoom(address)) return "refused";
    auto& c = all_.emplace_back(address + std::to_string(++numbers_[address]));
    table.enter(c, address);
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (all_[i].displaced && !before[i]) return all_[i].name;
    }
    return "";
  }

  FakeConnection& operator[](const std::string& name) {
    for (auto& c : all_) {
      if (c.name == name) return c;
    }
    throw std::out_of_range(name);
  }

  ConnectionTable table;

 private:
  std::deque<FakeConnection> all_;
  std::map<std::string, int> numbers_;
};

TEST(ConnectionTable, KeepsEachAddressToItsCapBelowTheTotal) {
  Connections c({.total = 10, .perAddress = 3});
  for (const char* want : {"", "", "", "refused"}) EXPECT_EQ(c.connect("a"), want);
  EXPECT_EQ(c.connect("b"), "");
  EXPECT_EQ(c.table.connections(), 4u);
  EXPECT_EQ(c.table.connectionsFrom("a"), 3u);

  c.table.leave(c["a2"]);
  c.table.leave(c["a2"]);  // once only
  EXPECT_EQ(c.table.connectionsFrom("a"), 2u);
  EXPECT_EQ(c.connect("a"), "");
  for (const char* name : {"a1", "a3", "a4", "b1"}) c.table.leave(c[name]);
  EXPECT_EQ(c.table.connections(), 0u);
  EXPECT_EQ(c.table.connectionsFrom("a"), 0u);
}

// At the total, the one that has waited longest among the connections of the
// addresses that hold the most gives way, unless it would only trade places.
TEST(ConnectionTable, AtTheTotalTheBusiestAddressGivesWay) {
  Connections c({.total = 6, .perAddress = 6});
  for (const char* address : {"a", "a", "a", "b", "b", "c"}) ASSERT_EQ(c.connect(address), "");
  c.table.busy(c["a1"]);  // a1 holds a whole request

  struct {
    const char* note;
    std::string from;
    std::string displaces;
  } steps[] = {
      {"a (3) gives its longest waiting one; a1 is busy", "d", "a2"},
      {"a and b hold 2: a3 has waited longer than b1", "e", "a3"},
      {"from 1 to b's 2 would only trade places", "c", "refused"},
      {"now b holds the most", "f", "b1"},
      {"every address holds one: one that holds none still gets in", "g", "b2"},
      {"in place of the one that has waited longest", "h", "c1"},
      {"an address that holds one gets nothing more", "d", "refused"},
  };
  for (const auto& s : steps) EXPECT_EQ(c.connect(s.from), s.displaces) << s.note;
  EXPECT_EQ(c.table.connections(), 6u);

  // Answered, a1 waits again, newest of all; with nobody waiting, nobody
  // gives way.
  c.table.waiting(c["a1"]);
  EXPECT_EQ(c.connect("i"), "d1");
  for (const char* name : {"a1", "e1", "f1", "g1", "h1", "i1"}) c.table.busy(c[name]);
  EXPECT_EQ(c.connect("j"), "refused");

  // When all of the busiest address's connections are busy, the next gives way.
  Connections other({.total = 3, .perAddress = 3});
  for (const char* address : {"a", "a", "b"}) ASSERT_EQ(other.connect(address), "");
  other.table.busy(other["a1"]);
  other.table.busy(other["a2"]);
  EXPECT_EQ(other.connect("c"), "b1");
}

}  // namespace
}  // namespace qwibit::phone

namespace qwibit::phone {
namespace {

TEST(ClientKey, AnIPv6HostCountsByItsSlash64AndIPv4ByItsAddress) {
  struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"192.0.2.8", "192.0.2.8"},
      // A dual-stack socket's spelling of an IPv4 client.
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8::1", "2001:db8::/64"},
      {"2001:db8::1:2:3:4", "2001:db8::/64"},
      {"2001:db8:0:0:ffff:ffff:ffff:ffff", "2001:db8::/64"},
      {"2001:db8:0:1::1", "2001:db8:0:1::/64"},
      {"fe80::1234", "fe80::/64"},
      {"fe80::1234%qw0", "fe80::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(clientKey(c.address), c.key) << c.address;
}

}  // namespace
}  // namespace qwibit::phone
