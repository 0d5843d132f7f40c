// SHA-256 through OpenSSL's EVP interface, which keeps the hardware-accelerated code.
#include <openssl/evp.h>

#include <stdexcept>

#include "../platform.h"

namespace orvo::platform {
namespace {

const EVP_MD* Sha256Method() {
  // Fetched once: an implicit fetch on every digest costs a lookup per call.
  static const EVP_MD* method = [] {
    // If the explicit fetch returns null, the built-in EVP_sha256() is used instead.
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return method;
}

}  // namespace

struct Sha256Context::State {
  EVP_MD_CTX* context = nullptr;
};

Sha256Context::Sha256Context() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  // A failed init frees the context before throwing, because a constructor that throws never runs
  // the destructor.
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, Sha256Method(), nullptr) != 1) {
    EVP_MD_CTX_free(state_->context);
    throw std::runtime_error("SHA-256 digest failed");
  }
}

Sha256Context::~Sha256Context() { EVP_MD_CTX_free(state_->context); }

void Sha256Context::Update(std::span<const std::uint8_t> bytes) {
  // An empty span skips the EVP call entirely.
  if (!bytes.empty() && EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
}

Sha256Digest Sha256Context::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // A length other than the digest's size also counts as failure, so a returned digest is always
  // fully written.
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != digest.size()) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  return digest;
}

Sha256Digest Sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // The whole span is hashed in one call using the cached method, e.g. an empty span gives the
  // digest of zero bytes.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, Sha256Method(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  return digest;
}

}  // namespace orvo::platform
