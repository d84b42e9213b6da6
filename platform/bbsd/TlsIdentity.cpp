/*
 * Makes a P-256 key with a self-signed certificate, keeps both in one PEM file, and keeps a pin
 * file in step with that certificate. ensureTlsIdentity() has to run before makeServerContext(),
 * which only loads what is on disk. The two share no state but the files: the pin is computed from
 * the certificate read back, and the server context loads the same file. Each write goes to a
 * temporary name first, so a reader finds a whole file or none. Making throws BbsError; loading
 * reports through `error` and null.
 */
#include "TlsIdentity.h"

#include "BbsStore.h"
#include "Protocol.h"
#include "TlsPin.h"

#include <QDir>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::bbs {
namespace {

namespace Error = protocol::Error;

// The freeing function is a template argument, so the deleter holds no data and a KeyPtr is as
// small as a plain pointer. unique_ptr does not call it for null.
template <auto Free> struct Deleter {
    template <typename T> void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

constexpr long ValidDays = 100 * 365;

[[noreturn]] void fail(const QString& what) {
    throw BbsError(Error::ServerFailure, what);
}

QByteArray fileName(const QString& path) {
    return QFile::encodeName(path);
}

// The && chain stops at the first step that fails. Its order matters: the issuer is copied from
// the finished subject, which makes the certificate self-issued, and signing comes last because
// the signature covers all the other fields. The start time lies one day back, so a peer whose
// clock is some hours slow does not find the certificate not yet valid.
CertPtr selfSignedCertificate(EVP_PKEY* key) {
    CertPtr cert(X509_new());
    unsigned char serial[16];
    if (!cert || RAND_bytes(serial, sizeof serial) != 1)
        fail(QStringLiteral("cannot make a TLS certificate"));
    serial[0] &= 0x7F; // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool ok =
        number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) &&
        X509_set_version(cert.get(), X509_VERSION_3) &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 60 * 60) &&
        X509_time_adj_ex(X509_getm_notAfter(cert.get()), ValidDays, 0, nullptr) &&
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("bbsd"), -1, -1, 0) &&
        X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) &&
        X509_set_pubkey(cert.get(), key) && X509_sign(cert.get(), key, EVP_sha256());
    BN_free(number);
    if (!ok)
        fail(QStringLiteral("cannot make a TLS certificate"));
    return cert;
}

QByteArray identityPem(EVP_PKEY* key, X509* cert) {
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || !PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) ||
        !PEM_write_bio_X509(out.get(), cert))
        fail(QStringLiteral("cannot encode the TLS identity"));
    // `data` points into the BIO's own buffer, so the bytes are copied into the QByteArray before
    // `out` frees it.
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return QByteArray(data, qsizetype(length));
}

// Writes `bytes` to a fresh file in the directory of `path` (mode 0600) and
// puts it in place: with link() when `replace` is false, so that of two
// programs making the identity at once, the first one's stays; else rename().
void writeInPlace(const QString& path, const QByteArray& bytes, bool replace) {
    const QString temporary = path + QStringLiteral(".new-%1").arg(::getpid());
    const int fd = ::open(fileName(temporary).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        fail(QStringLiteral("cannot create %1: %2")
                 .arg(temporary, QString::fromLocal8Bit(strerror(errno))));
    // fchmod() sets the mode even if a leftover file of that name was opened, since open() applies
    // its mode only to a file it creates. fsync() comes before the file gets its final name, so
    // that name does not come to stand for unwritten data.
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() &&
                         ::fsync(fd) == 0;
    ::close(fd);
    bool placed = false;
    if (written) {
        if (replace) {
            placed = ::rename(fileName(temporary).constData(), fileName(path).constData()) == 0;
        } else {
            // EEXIST counts as success: another program's identity is already there, and this one
            // is dropped with the temporary file.
            placed = ::link(fileName(temporary).constData(), fileName(path).constData()) == 0 ||
                     errno == EEXIST;
        }
    }
    // unlink() may change errno, so the reason is saved first.
    const int error = errno;
    ::unlink(fileName(temporary).constData());
    if (!placed)
        fail(QStringLiteral("cannot write %1: %2")
                 .arg(path, QString::fromLocal8Bit(strerror(error))));
}

void makeIdentity(const QString& path) {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        fail(QStringLiteral("cannot make a TLS key"));
    const CertPtr cert = selfSignedCertificate(key.get());
    writeInPlace(path, identityPem(key.get(), cert.get()), false);
}

CertPtr readCertificate(const QString& path) {
    BioPtr in(BIO_new_file(fileName(path).constData(), "r"));
    return CertPtr(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

} // namespace

QString tlsIdentityPath(const QString& dir) {
    return QDir(dir).filePath(QStringLiteral("tls.pem"));
}

QString pinPath(const QString& dir) {
    return QDir(dir).filePath(QString::fromLatin1(protocol::PinFileName));
}

// The certificate is read back from the file even when it was just made, because writeInPlace()
// may have kept another program's. The pin then matches the identity that will be served.
void ensureTlsIdentity(const QString& dir) {
    const QString identity = tlsIdentityPath(dir);
    if (!QFile::exists(identity))
        makeIdentity(identity);
    // PEM_read_bio_X509 skips the key ahead of the certificate.
    const CertPtr cert = readCertificate(identity);
    if (!cert)
        fail(QStringLiteral("%1 holds no certificate").arg(identity));
    const std::string pin = protocol::certificatePin(cert.get());
    if (protocol::readPin(fileName(pinPath(dir)).toStdString()) != pin)
        writeInPlace(pinPath(dir), QByteArray::fromStdString(pin + "\n"), true);
}

SSL_CTX* makeServerContext(const QString& dir, QString& error) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    const QByteArray identity = fileName(tlsIdentityPath(dir));
    const bool ok =
        context && SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) &&
        SSL_CTX_use_certificate_chain_file(context, identity.constData()) == 1 &&
        SSL_CTX_use_PrivateKey_file(context, identity.constData(), SSL_FILETYPE_PEM) == 1 &&
        SSL_CTX_check_private_key(context) == 1 &&
        // Tickets would arrive after the handshake, unasked; sessions are never resumed.
        SSL_CTX_set_num_tickets(context, 0) == 1;
    if (!ok) {
        error = QStringLiteral("cannot load the TLS identity %1").arg(tlsIdentityPath(dir));
        // SSL_CTX_free() accepts null, so this also covers a context that could not be created.
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    return context;
}

} // namespace quillon::bbs
