/*
 * Points a certificate store at OpenSSL's default locations, and on failure returns the earliest
 * queued OpenSSL error as text.
 */
#include "parlox/net/system_roots.hpp"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <array>

namespace parlox {

Status add_system_roots(x509_store_st* store) {
    if (X509_STORE_set_default_paths(store) == 1)
        return {};
    std::array<char, 256> reason{};
    ERR_error_string_n(ERR_get_error(), reason.data(), reason.size());
    return fail(reason.data());
}

} // namespace parlox
