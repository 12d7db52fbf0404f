/*
 * Creates, stores and reloads two separate keys, one for TLS and one for signing, and builds the
 * TLS context that uses the first. Both loaders follow the same path: keys go through an in-memory
 * BIO as PEM text, reach disk through a temporary file, and are parsed and checked when read back.
 * OpenSSL objects sit in owning pointers, so an exception on the way releases them. A caller
 * obtains a TlsIdentity first and passes it to make_server_context, while PublisherKey stands
 * apart from TLS.
 */
#include "tls_identity.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolva::devserver {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Hashes the whole DER encoding, signature included, so any newly signed certificate gets a
// different value.
std::string fingerprint_of(X509* cert) {
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself, which is why it is released with
  // OPENSSL_free after hashing.
  const int len = i2d_X509(cert, &der);
  if (len <= 0) throw std::runtime_error("certificate encoding failed");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(len), digest);
  OPENSSL_free(der);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    // High nibble first: byte 0xa7 becomes "a7", and 32 bytes give 64 digits.
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The pointer refers to memory the BIO still owns, so the text is copied out before the BIO is
  // freed.
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.filename().string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

void write_file_atomic(const std::filesystem::path& path, const std::string& data, unsigned mode) {
  auto tmp = path;
  // The temporary file sits beside the target, which keeps the rename within one directory; until
  // that rename, readers of the path see the old content or no file.
  tmp += ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path.filename().string());
  std::size_t done = 0;
  while (done < data.size()) {
    // A write may take only part of the data: of 1000 bytes, 600 may go first, and the next pass
    // starts at offset 600 for the other 400.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path.filename().string());
    }
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  std::filesystem::rename(tmp, path);
}

TlsIdentity generate_identity() {
  TlsIdentity id;
  id.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!id.key) throw std::runtime_error("key generation failed");
  id.cert.reset(X509_new());
  X509* x = id.cert.get();
  // X.509 versions count from zero, so 2 means v3, which extensions require.
  X509_set_version(x, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the DER integer within 16 bytes; a first byte of 0xf3 becomes 0x73
  // and needs no leading zero byte to stay positive.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  // Validity starts a day in the past, so a client whose clock runs somewhat behind still accepts
  // the certificate; it ends 3650 days from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x), 3650L * 86400);
  X509_set_pubkey(x, id.key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("tolva-devserver"), -1, -1, 0);
  // Issuer equals subject because the certificate is signed with its own key.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  if (X509_EXTENSION* ext =
          X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")) {
    // X509_add_ext stores a copy, so the original is still ours to free.
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing covers every field set above, so later changes to them would invalidate the signature;
  // the fingerprint also has to wait for it.
  if (X509_sign(x, id.key.get(), EVP_sha256()) <= 0) throw std::runtime_error("signing failed");
  id.fingerprint = fingerprint_of(x);
  return id;
}

TlsIdentity load_or_create_identity(const std::filesystem::path& dir) {
  const auto key_path = dir / "key.pem";
  const auto cert_path = dir / "cert.pem";
  // One missing file is enough to replace both, since a key and a certificate from different runs
  // would not match; the fingerprint then changes too.
  if (!std::filesystem::exists(key_path) || !std::filesystem::exists(cert_path)) {
    TlsIdentity id = generate_identity();
    BioPtr kb(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(kb.get(), id.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    BioPtr cb(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(cb.get(), id.cert.get());
    write_file_atomic(key_path, bio_text(kb.get()), 0600);
    write_file_atomic(cert_path, bio_text(cb.get()), 0644);
    return id;
  }
  TlsIdentity id;
  const std::string key_pem = read_file(key_path);
  const std::string cert_pem = read_file(cert_path);
  // The BIO reads directly from the string without copying, so key_pem must outlive it.
  BioPtr kb(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  id.key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  BioPtr cb(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  id.cert.reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  if (!id.key || !id.cert) throw std::runtime_error("key.pem or cert.pem is damaged");
  // Both files can parse and still belong to different pairs, for example after one was restored
  // from a backup.
  if (X509_check_private_key(id.cert.get(), id.key.get()) != 1)
    throw std::runtime_error("key.pem does not match cert.pem");
  id.fingerprint = fingerprint_of(id.cert.get());
  return id;
}

std::shared_ptr<boost::asio::ssl::context> make_server_context(const TlsIdentity& id) {
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* c = ctx->native_handle();
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
  SSL_CTX_set_options(
      c, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_ciphersuites(
      c, "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256");
  // TLS 1.2 suites are set apart from the 1.3 ones above; all are ECDSA because the generated
  // certificate holds an EC key.
  SSL_CTX_set_cipher_list(c,
                          "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
                          "ECDHE-ECDSA-CHACHA20-POLY1305");
  SSL_CTX_set1_groups_list(c, "P-384:X25519:P-256");
  // The certificate goes first so that loading the key can be checked against it. The context
  // takes its own references, so the identity need not outlive it.
  if (SSL_CTX_use_certificate(c, id.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(c, id.key.get()) != 1)
    throw std::runtime_error("certificate not usable");
  return ctx;
}

std::vector<std::uint8_t> PublisherKey::sign(std::string_view message) const {
  std::vector<std::uint8_t> sig(64);
  std::size_t len = sig.size();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 hashes internally, so no digest is named and the message is signed in a single call.
  // On input len is the buffer's capacity, 64 bytes, the fixed signature size.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("signing failed");
  return sig;
}

PublisherKey load_or_create_publisher(const std::filesystem::path& dir) {
  const auto path = dir / "publisher.key";
  PublisherKey pk;
  if (!std::filesystem::exists(path)) {
    pk.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!pk.key) throw std::runtime_error("key generation failed");
    BioPtr kb(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(kb.get(), pk.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    write_file_atomic(path, bio_text(kb.get()), 0600);
  } else {
    const std::string pem = read_file(path);
    BioPtr kb(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    pk.key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    // A PEM file can hold another key type, such as EC, which would parse but not yield Ed25519
    // signatures.
    if (!pk.key || EVP_PKEY_get_id(pk.key.get()) != EVP_PKEY_ED25519)
      throw std::runtime_error("publisher.key is damaged");
  }
  pk.pub.resize(32);
  std::size_t len = pk.pub.size();
  // The public half is derived from the private key on both paths, so only one file is stored and
  // the two cannot disagree.
  if (EVP_PKEY_get_raw_public_key(pk.key.get(), pk.pub.data(), &len) != 1 || len != 32)
    throw std::runtime_error("publisher.key is damaged");
  return pk;
}

}  // namespace tolva::devserver
