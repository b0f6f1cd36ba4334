#pragma once

#include "parlox/util/path.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace parlox::mockcloud {

// A throw-away certificate authority and a server certificate it signed, made at test
// time. The CA is written to a private temporary folder so a client can trust it through
// its CA-file option; the folder goes away with the object.
class TestCertificates {
public:
    // names: the DNS names and IP addresses the server certificate is valid for.
    // Throws std::runtime_error when OpenSSL or the file system fails.
    explicit TestCertificates(std::vector<std::string> names = {"127.0.0.1", "::1", "localhost"});
    ~TestCertificates();

    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // PEM file of the CA certificate.
    std::string ca_file() const { return path_to_utf8(m_ca_file); }
    // The server's certificate followed by the CA's, and its private key, as PEM.
    const std::string& certificate_chain() const { return m_chain; }
    const std::string& private_key() const { return m_key; }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_ca_file;
    std::string m_chain;
    std::string m_key;
};

} // namespace parlox::mockcloud
