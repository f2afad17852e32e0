// TLS sessions shared by every handle of the transport, so that a connection
// opened beside another one, or after the last one closed idle, resumes a
// session instead of a full handshake. Only the transport's own files
// include this.
#pragma once

#include <mutex>

#include "device/curl_setup.h"

namespace qwibit {

class TlsSessions {
 public:
  // The share that every handle joins when it is made, made at the first
  // call; null when libcurl can't make one (every connection then makes a
  // full handshake). Safe from any thread.
  CURLSH* get();

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock(CURL*, curl_lock_data data, void* user);

  std::once_flag made_;
  std::mutex mutexes_[CURL_LOCK_DATA_LAST];
  Share share_;
};

}  // namespace qwibit
