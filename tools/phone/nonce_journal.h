// The receiver's NonceStore: a file in its state folder that every nonce
// taken is appended to, and that is written anew, with only what the
// verifier still remembers, once it has grown to twice that.
//
// "nonce_journal.txt", one entry a line:
//   <ts> <nonce>          a nonce (32 hex digits) taken by a request of time ts
//   refused-up-to <ts>    every request of time ts or earlier is refused
// A last line without its line feed was cut short before its request was
// answered, and is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "common/handle.h"
#include "nonce_store.h"

namespace qwibit::phone {

inline constexpr std::string_view kNonceJournalName = "nonce_journal.txt";
// Receivers that share a state folder (a plain and a TLS one, two phones on
// one desktop) each write a journal of their own, the first
// kNonceJournalName and the next "nonce_journal.2.txt" and on, each held by
// a lock file beside it ("….lock"); each reads all of them at start, and
// before it keeps a nonce it reads what the others have appended since,
// under the folder's lock ("nonce_journal.lock"), so that a nonce taken by
// one is refused by every other.
inline constexpr int kJournalSlots = 16;
std::string nonceJournalName(int slot);  // slot from 1

// Not thread-safe: the verifier calls it under its lock.
class NonceJournal final : public NonceStore {
 public:
  // Takes the first journal in `dir` (made 0700 when missing) that no other
  // process holds, reads every journal there, keeps the nonces of time
  // `oldest` or later and writes them anew into its own, so that a journal
  // that can't be written fails here, before anything is served. Every
  // error starts with "nonce 记录不可用，为防止重放而停止: ", then the file
  // error, "<dir> 正由另一个 qwibit-phone 使用" (all kJournalSlots held), or
  // "<path> 第 N 行无法识别".
  static Result<std::unique_ptr<NonceJournal>> open(const std::string& dir, std::int64_t oldest);

  const RememberedNonces& kept() const override { return kept_; }

  // Appends the nonce (and `refusedUpTo`, when it has changed) with one
  // write, not synced: it outlives the process, which is how a phone app is
  // usually ended, but not a crash of the system. Errors as open()'s.
  // takenElsewhere when another receiver of the folder took `nonce`.
  Result<Keeping> keep(std::int64_t ts, const NonceBits& nonce, std::int64_t refusedUpTo,
                       const NoncesByTime& remembered) override;

  const std::string& path() const { return path_; }

 private:
  // Another receiver's journal, read as far as `offset`; `pending` is a
  // line not yet whole.
  struct Other {
    Fd fd;
    std::uint64_t offset = 0;
    std::string pending;
  };

  NonceJournal(Fd slotLock, Fd folderLock, std::string dir, int slot, RememberedNonces kept);
  // `nonces`: (ts, nonce) pairs in time order.
  template <class Nonces>
  Status rewrite(const Nonces& nonces, std::int64_t refusedUpTo);
  // Reads what the other receivers have appended since the last call; with
  // the folder's lock held.
  Status catchUp(std::int64_t ts);
  Status readOther(int slot, Other& other);

  Fd slotLock_;    // held while the process runs: one journal, one writer
  Fd folderLock_;  // held while a nonce is checked against the others' and kept
  std::string dir_;
  int slot_;
  std::vector<Other> others_;    // by slot - 1; this one's is unused
  std::uint64_t slotsSeen_ = 0;  // the folder lock's size when the others were last looked for
  std::unordered_set<NonceBits, NonceBitsHash> othersTaken_;
  NoncesByTime othersByTime_;
  std::int64_t othersRefusedUpTo_ = std::numeric_limits<std::int64_t>::min();
  std::string path_;
  RememberedNonces kept_;
  Fd file_;  // appended to
  std::size_t lines_ = 0;
  std::int64_t refusedUpTo_;  // as the file says now
};

}  // namespace qwibit::phone
