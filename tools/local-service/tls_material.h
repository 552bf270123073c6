// The private certificate authority of the stand-in service and the server
// certificate it signs for "localhost" and 127.0.0.1, made with OpenSSL on the
// first start and kept in the state folder.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace elvano::localservice {

struct TlsFiles {
  std::filesystem::path ca_certificate;      // ca.pem: what a client trusts
  std::filesystem::path ca_key;              // ca-key.pem, mode 0600
  std::filesystem::path server_certificate;  // server.pem
  std::filesystem::path server_key;          // server-key.pem, mode 0600
};

// The file names inside `dir`.
TlsFiles TlsFilesIn(const std::filesystem::path& dir);

// Reuses the files in `dir` when they are all there and the server
// certificate is signed by the authority; otherwise makes a new authority
// (P-256 key, self-signed, ten years) and a server certificate signed by it.
// Fails with "TLS_SETUP_ERROR".
Result<TlsFiles> EnsureTlsMaterial(const std::filesystem::path& dir);

}  // namespace elvano::localservice
