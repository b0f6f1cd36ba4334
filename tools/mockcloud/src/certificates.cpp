/*
 * Makes a throwaway certificate authority and a server certificate signed by it, for TLS tests.
 * The constructor works in a fixed order: build and sign the CA, build the server certificate with
 * the CA as issuer, turn both into PEM, then write the CA certificate to a new temporary folder,
 * which the destructor removes. The chain and the server key are kept in memory, while the CA key
 * is gone once the constructor ends. OpenSSL objects are owned by unique_ptrs, so an exception
 * from check frees them.
 */
#include "parlox/mockcloud/certificates.hpp"

#include "parlox/net/crypto.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace parlox::mockcloud {

namespace {

// Turns an OpenSSL free function into a deleter type without state; unique_ptr does not call it
// for null.
template <auto Free> struct Deleter {
    template <class T> void operator()(T* pointer) const { Free(pointer); }
};

using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("making the test certificates failed: ") + what);
}

Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The context supplies what the values refer to: "hash" is computed from the certificate's public
// key, and "keyid" is taken from the issuer's key identifier. For a self-signed certificate, pass
// it as its own issuer.
void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value.c_str()));
    check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the unique_ptr still frees the original; -1 appends.
    check(X509_add_ext(certificate, extension.get(), -1) == 1, "adding an extension");
}

// The result has no issuer, extensions or signature yet. The caller adds them in that order,
// signing last because the signature covers the rest.
Certificate make_certificate(EVP_PKEY* key, const std::string& common_name) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "certificate");
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(certificate.get(), 2);
    auto serial = random_bytes(8);
    check(serial.has_value(), "serial number");
    std::uint64_t number = 0;
    for (auto byte : *serial)
        number = (number << 8) | byte;
    // The shift clears the top bit, so the serial number fits 63 bits: eight bytes of ff become
    // 7fffffffffffffff.
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate.get()), number >> 1);
    // Starting an hour in the past tolerates a peer whose clock is slightly behind; the end is
    // seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7L * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    return certificate;
}

std::string to_pem(X509* certificate) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "writing a certificate");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // The data belongs to the BIO and has no terminating zero, so it is copied by size before bio
    // is freed.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // The null cipher writes the key unencrypted, so no passphrase is needed to load it.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a key");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string subject_alt_names(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty())
            out += ",";
        boost::system::error_code ec;
        boost::asio::ip::make_address(name, ec);
        out += (ec ? "DNS:" : "IP:") + name;
    }
    return out;
}

} // namespace

TestCertificates::TestCertificates(std::vector<std::string> names) {
    // Comes first because names.front() below needs an element.
    check(!names.empty(), "no names");

    Key ca_key = make_key();
    Certificate ca = make_certificate(ca_key.get(), "Parlox Test CA");
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's size, or 0 on failure, hence the test for more than 0.
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "signing the CA");

    Key server_key = make_key();
    Certificate server = make_certificate(server_key.get(), names.front());
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    // Needs the CA's subject key identifier, which was added above.
    add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
    add_extension(server.get(), ca.get(), NID_subject_alt_name, subject_alt_names(names));
    check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0,
          "signing the server certificate");

    std::string ca_pem = to_pem(ca.get());
    // The server's own certificate has to come first, followed by its issuer.
    m_chain = to_pem(server.get()) + ca_pem;
    m_key = to_pem(server_key.get());

    auto suffix = random_bytes(8);
    check(suffix.has_value(), "folder name");
    m_folder = std::filesystem::temp_directory_path() / ("parlox-certs-" + to_hex(*suffix));
    std::filesystem::create_directory(m_folder);
    m_ca_file = m_folder / "ca.pem";
    // The temporary stream closes at the end of this statement, so the file is written out before
    // the constructor returns.
    std::ofstream(m_ca_file) << ca_pem;
}

TestCertificates::~TestCertificates() {
    std::error_code ec;
    // The overload with an error code is used so that a failed removal does not throw from the
    // destructor.
    std::filesystem::remove_all(m_folder, ec);
}

} // namespace parlox::mockcloud
