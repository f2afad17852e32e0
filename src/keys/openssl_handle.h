// One owner for every OpenSSL handle, and OpenSSL's own error text as an Error.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <string_view>

#include "common/error.h"

namespace qwibit {

template <class T, void (*Release)(T*)>
struct OsslRelease {
  void operator()(T* p) const noexcept { Release(p); }
};

template <class T, void (*Release)(T*)>
using OsslHandle = std::unique_ptr<T, OsslRelease<T, Release>>;

// Cleared on release: a BIGNUM here may hold the private scalar.
using BignumHandle = OsslHandle<BIGNUM, BN_clear_free>;
using BnCtxHandle = OsslHandle<BN_CTX, BN_CTX_free>;
using EcGroupHandle = OsslHandle<EC_GROUP, EC_GROUP_free>;
using EcPointHandle = OsslHandle<EC_POINT, EC_POINT_free>;
using PkeyCtxHandle = OsslHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxHandle = OsslHandle<EVP_MD_CTX, EVP_MD_CTX_free>;
using BioHandle = OsslHandle<BIO, BIO_free_all>;

// "<operation>: <OpenSSL's reason>" for the oldest error queued on this
// thread, or "<operation> failed" when none is queued. Empties the queue.
Error opensslError(std::string_view operation);

// Overwrites `size` bytes at `p` in a way the compiler can't drop.
void wipe(void* p, std::size_t size);

}  // namespace qwibit
