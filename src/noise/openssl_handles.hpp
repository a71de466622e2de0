// Owning handles for libcrypto objects, so that every path out of a scope
// releases what it created. Internal to the OpenSSL layer (and its
// benchmarks); the engine's interfaces never name OpenSSL.
#pragma once

#include <openssl/evp.h>

#include <memory>

namespace vorn::noise::ossl {

template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const noexcept { Free(p); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

}  // namespace vorn::noise::ossl
