// Owners of the OpenSSL handles, and OpenSSL's own error text as an Error.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <string_view>

#include "common/error.h"
#include "common/handle.h"

namespace qwibit {

// Cleared on release: a BIGNUM here may hold the private scalar.
using BignumHandle = Handle<BIGNUM, BN_clear_free>;
using BnCtxHandle = Handle<BN_CTX, BN_CTX_free>;
using EcPointHandle = Handle<EC_POINT, EC_POINT_free>;
// An owned key, private (scalar and point) or public only.
using PkeyHandle = Handle<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxHandle = Handle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxHandle = Handle<EVP_MD_CTX, EVP_MD_CTX_free>;
using BioHandle = Handle<BIO, BIO_free_all>;

// "<operation>: <OpenSSL's reason>" for the oldest error queued on this
// thread, or "<operation> failed" when none is queued. Empties the queue.
// The queue outlives calls: ERR_clear_error() before each call whose error
// this reports, and on every failure path that leaves errors queued without
// reporting them, keeps the reason the call's own.
Error opensslError(std::string_view operation);

// Overwrites `size` bytes at `p` in a way the compiler can't drop.
void wipe(void* p, std::size_t size);

// Clears a buffer of secret bytes on every way out of a scope.
template <class Buffer>
class WipeOnExit {
 public:
  explicit WipeOnExit(Buffer& b) : b_(b) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(b_.data(), b_.size()); }

 private:
  Buffer& b_;
};

}  // namespace qwibit
