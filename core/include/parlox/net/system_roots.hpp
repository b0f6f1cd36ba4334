#pragma once

#include "parlox/util/result.hpp"

// OpenSSL's certificate store, named here so that this header needs none of OpenSSL's.
struct x509_store_st;

namespace parlox {

// Adds the root certificates the operating system trusts to a TLS client's store: OpenSSL's
// default locations on Linux (SSL_CERT_FILE and SSL_CERT_DIR override them), the ROOT
// certificate store on Windows. Defined by the platform layer.
Status add_system_roots(x509_store_st* store);

} // namespace parlox
