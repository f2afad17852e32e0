// Who holds the server's connections, and which one gives way when they are
// all taken: what keeps a flood from many addresses from shutting out one
// more client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>

namespace qwibit::phone {

// Not thread-safe: the server's one thread owns it.
class ConnectionTable {
  struct Client;

 public:
  struct Limits {
    std::size_t total;       // connections in all
    std::size_t perAddress;  // connections from one client address
  };

  // One connection as the table knows it; the server's connection derives
  // from it and leaves the table before it goes.
  class Member {
   public:
    Member() = default;
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

    // Closes the connection: a newer one has taken its place. The table has
    // let it go already.
    virtual void displace() = 0;

   protected:
    ~Member() = default;

   private:
    friend class ConnectionTable;
    Client* client_ = nullptr;  // null once it has left
    bool waiting_ = false;
    std::list<Member*>::iterator place_;  // in its client's waiting line
    std::uint64_t since_ = 0;             // when it began to wait, in the table's own count
  };

  explicit ConnectionTable(Limits limits) : limits_(limits) {}
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Whether a new connection from `address` (a client key) may enter now.
  // Below the total it may, unless its address is at its own cap. At the
  // total, the connection that has waited longest (without a complete
  // request, or with a stalled answer), among
  // those of the addresses that hold the most, gives way (displace()) when
  // its address holds at least two more than `address` does, or when
  // `address` holds none; otherwise, or when none of theirs is waiting, the
  // newcomer must be closed.
  bool makeRoom(const std::string& address);

  // Counts `member` as a connection from `address`, waiting; only right after
  // makeRoom(address) said yes.
  void enter(Member& member, const std::string& address);

  // Its connection holds a whole request now, or its answer is moving: it
  // does not give way.
  void busy(Member& member);

  // Its connection waits again: for its next request, to be closed, or for
  // its client to read an answer that has stalled.
  void waiting(Member& member);

  // Its connection has ended. Nothing when it has left already.
  void leave(Member& member);

  std::size_t connections() const { return total_; }
  std::size_t connectionsFrom(const std::string& address) const;

 private:
  struct Client {
    std::string address;
    std::size_t connections = 0;
    std::list<Member*> waiting;  // longest waiting first
  };
  // Addresses with a connection waiting, those holding the most first, then
  // by how long their longest-waiting one has waited.
  using Rank = std::pair<std::size_t, std::uint64_t>;  // (SIZE_MAX - connections, since)

  void unrank(const Client& c);
  void rank(Client& c);

  const Limits limits_;
  std::map<std::string, Client> clients_;
  std::map<Rank, Client*> ranked_;
  std::size_t total_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace qwibit::phone
