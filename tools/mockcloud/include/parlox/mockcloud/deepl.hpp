#pragma once

#include "parlox/mockcloud/mt_service.hpp"

#include <string>

namespace parlox::mockcloud {

// A local stand-in for DeepL's text translation ("POST /v2/translate" with
// "Authorization: DeepL-Auth-Key <key>"). Every source is reported as `detected_source`.
class DeepLService final : public MtService {
public:
    explicit DeepLService(MtServiceScript script = {}, std::string detected_source = "ZH");
};

} // namespace parlox::mockcloud
