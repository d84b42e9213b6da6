/*
 * Computes a certificate's fingerprint and finds and reads the file holding the expected one.
 */
#include "TlsPin.h"

#include "Crypto.h"

#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace quillon::protocol {

std::string certificatePin(X509* certificate) {
    unsigned char* der = nullptr;
    // With a null pointer passed in, i2d_X509 allocates the buffer itself, hence the OPENSSL_free
    // below.
    const int length = i2d_X509(certificate, &der);
    if (length <= 0)
        return {};
    const std::string pin = crypto::toHex(
        crypto::sha256(std::string(reinterpret_cast<char*>(der), std::size_t(length))));
    OPENSSL_free(der);
    return pin;
}

std::optional<std::string> readPin(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    // Trailing white space goes first, so a line ending in CR LF still counts 64 characters.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    const bool hex =
        line.size() == 64 && std::all_of(line.begin(), line.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
        });
    if (!hex)
        return std::nullopt;
    return line;
}

std::string pinPathBeside(const std::string& keyFile) {
    // The slash is kept: "/etc/bbs/key" gives "/etc/bbs/server.pin", and a bare "key" gives
    // "server.pin".
    const auto slash = keyFile.rfind('/');
    return (slash == std::string::npos ? std::string() : keyFile.substr(0, slash + 1)) +
           PinFileName;
}

} // namespace quillon::protocol
