/*
 * Counts connections per address and picks the one to displace when the total is reached. A caller
 * asks makeRoom(), then calls enter(); busy() and waiting() move the member out of and back into
 * its address's waiting line, and leave() drops it. ranked_ is keyed by an address's count and
 * longest-waiting member, so each change to these is made between unrank() and rank().
 */
#include "connection_table.h"

#include <limits>

namespace qwibit::phone {

std::size_t ConnectionTable::connectionsFrom(const std::string& address) const {
  const auto it = clients_.find(address);
  return it == clients_.end() ? 0 : it->second.connections;
}

bool ConnectionTable::makeRoom(const std::string& address) {
  const std::size_t from = connectionsFrom(address);
  if (from >= limits_.perAddress) return false;
  if (total_ < limits_.total) return true;
  if (ranked_.empty()) return false;
  // The key's first part shrinks as the count grows, so the first entry holds the most. If it
  // holds 3, a newcomer whose address has 1 gets in; if it holds 2, the newcomer does not.
  Client* most = ranked_.begin()->second;
  // Taking one from an address that holds only one more would just trade
  // places, and the two would go on displacing each other. An address that
  // holds none gets in all the same, even among many holding one each.
  if (most->connections <= from + 1 && from > 0) return false;
  Member* oldest = most->waiting.front();
  leave(*oldest);
  oldest->displace();
  return true;
}

void ConnectionTable::enter(Member& member, const std::string& address) {
  Client& c = clients_[address];
  if (c.connections == 0) c.address = address;
  unrank(c);
  ++c.connections;
  ++total_;
  // Map nodes do not move, so this pointer stays valid until leave() erases the address with its
  // last connection.
  member.client_ = &c;
  member.waiting_ = true;
  member.since_ = ++clock_;
  member.place_ = c.waiting.insert(c.waiting.end(), &member);
  rank(c);
}

void ConnectionTable::busy(Member& member) {
  Client* c = member.client_;
  if (!c || !member.waiting_) return;
  unrank(*c);
  c->waiting.erase(member.place_);
  member.waiting_ = false;
  rank(*c);
}

void ConnectionTable::waiting(Member& member) {
  Client* c = member.client_;
  if (!c || member.waiting_) return;
  unrank(*c);
  member.waiting_ = true;
  member.since_ = ++clock_;
  member.place_ = c->waiting.insert(c->waiting.end(), &member);
  rank(*c);
}

void ConnectionTable::leave(Member& member) {
  Client* c = member.client_;
  if (!c) return;
  unrank(*c);
  if (member.waiting_) c->waiting.erase(member.place_);
  member.waiting_ = false;
  member.client_ = nullptr;
  --total_;
  if (--c->connections == 0) {
    clients_.erase(clients_.find(c->address));
  } else {
    rank(*c);
  }
}

// Rebuilds the key from the current count and front member, so it must run before either changes,
// or the old entry would stay behind.
void ConnectionTable::unrank(const Client& c) {
  if (!c.waiting.empty())
    ranked_.erase({std::numeric_limits<std::size_t>::max() - c.connections, c.waiting.front()->since_});
}

void ConnectionTable::rank(Client& c) {
  if (!c.waiting.empty())
    ranked_.emplace(Rank{std::numeric_limits<std::size_t>::max() - c.connections, c.waiting.front()->since_}, &c);
}

}  // namespace qwibit::phone
