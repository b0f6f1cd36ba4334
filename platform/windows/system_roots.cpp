#include "parlox/net/system_roots.hpp"

#include "wide.hpp"

#include <windows.h>

#include <wincrypt.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace parlox {

namespace {

struct StoreCloser {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

} // namespace

// OpenSSL on Windows knows no system store of its own, so the roots Windows trusts are
// copied in, once per context.
Status add_system_roots(x509_store_st* store) {
    std::unique_ptr<void, StoreCloser> system(CertOpenSystemStoreW(0, L"ROOT"));
    if (!system)
        return fail(windows::error_text(GetLastError()));
    const CERT_CONTEXT* entry = nullptr;
    while ((entry = CertEnumCertificatesInStore(system.get(), entry)) != nullptr) {
        const unsigned char* der = entry->pbCertEncoded;
        std::unique_ptr<X509, CertificateFree> certificate(
            d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded)));
        // A root OpenSSL cannot read, or one already in the store, is left out.
        if (certificate)
            X509_STORE_add_cert(store, certificate.get());
    }
    return {};
}

} // namespace parlox
