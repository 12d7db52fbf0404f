// The server's TLS key and self-signed certificate, kept in the data folder so that the
// certificate's fingerprint stays the same across restarts.
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::devserver {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct TlsIdentity {
  PkeyPtr key;
  X509Ptr cert;
  std::string fingerprint;  // SHA-256 of the leaf DER, 64 lower-case hex digits
};

// A fresh P-256 key and a self-signed certificate for it.
TlsIdentity generate_identity();
// Loads key.pem and cert.pem from `dir`, or generates and stores them (key 0600, atomic
// writes) when either is missing. Throws std::runtime_error with a short reason.
TlsIdentity load_or_create_identity(const std::filesystem::path& dir);

// A server context offering TLS 1.3 and 1.2 with the suites and groups the client speaks.
std::shared_ptr<boost::asio::ssl::context> make_server_context(const TlsIdentity& id);

// The publisher's Ed25519 key that signs the update files this server offers, so that a client
// built with its public key takes updates from this server only.
struct PublisherKey {
  PkeyPtr key;
  std::vector<std::uint8_t> pub;  // 32 bytes
  std::vector<std::uint8_t> sign(std::string_view message) const;
};

// Loads publisher.key (PKCS#8 PEM) from `dir`, or generates and stores it (0600, atomic write).
PublisherKey load_or_create_publisher(const std::filesystem::path& dir);

// Writes `data` to `path` through a temporary file and a rename, with the given mode.
void write_file_atomic(const std::filesystem::path& path, const std::string& data, unsigned mode);

}  // namespace tolva::devserver
