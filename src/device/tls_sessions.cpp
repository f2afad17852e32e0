/*
 * Makes one libcurl share for TLS sessions at first use and supplies the locks that let handles on
 * different threads use it.
 */
#include "device/tls_sessions.h"

namespace qwibit {

CURLSH* TlsSessions::get() {
  std::call_once(made_, [this] {
    Share s(curl_share_init());
    if (!s || curl_share_setopt(s.get(), CURLSHOPT_LOCKFUNC, lock) != CURLSHE_OK ||
        curl_share_setopt(s.get(), CURLSHOPT_UNLOCKFUNC, unlock) != CURLSHE_OK ||
        curl_share_setopt(s.get(), CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
        curl_share_setopt(s.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
      return;
    }
    // Stored only once every option is set; after a failure share_ stays null, and call_once
    // doesn't try again.
    share_ = std::move(s);
  });
  return share_.get();
}

// One mutex per kind of data; the remainder keeps the index inside the array.
void TlsSessions::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<TlsSessions*>(user)->mutexes_[data % CURL_LOCK_DATA_LAST].lock();
}

void TlsSessions::unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<TlsSessions*>(user)->mutexes_[data % CURL_LOCK_DATA_LAST].unlock();
}

}  // namespace qwibit
