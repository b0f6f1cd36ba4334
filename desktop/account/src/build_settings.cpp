#include "parlox/account/account_client.hpp"

// Set by the build (CMake cache variable PARLOX_ACCOUNT_BASE_URL); the shipped build has
// no account service.
#ifndef PARLOX_ACCOUNT_BASE_URL
#define PARLOX_ACCOUNT_BASE_URL ""
#endif

namespace parlox::account {

std::string build_base_address() {
    return PARLOX_ACCOUNT_BASE_URL;
}

} // namespace parlox::account
