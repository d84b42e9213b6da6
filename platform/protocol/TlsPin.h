#pragma once

// The server's certificate is pinned: bbsd makes its own, self-signed, and
// writes its fingerprint to "server.pin" beside the system key; the client
// trusts the certificate whose fingerprint the pin file beside its key file
// holds, and no other.

#include <optional>
#include <string>

typedef struct x509_st X509;

namespace quillon::protocol {

inline constexpr const char* PinFileName = "server.pin";

// The SHA-256 fingerprint of the certificate's DER bytes, in lower-case hex.
std::string certificatePin(X509* certificate);
// The pin file's fingerprint; none when the file is missing or holds no
// fingerprint.
std::optional<std::string> readPin(const std::string& path);
// The pin file that belongs beside the key file `keyFile`.
std::string pinPathBeside(const std::string& keyFile);

} // namespace quillon::protocol
