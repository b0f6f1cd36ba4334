#pragma once

#include "parlox/mockcloud/mt_service.hpp"

namespace parlox::mockcloud {

// A local stand-in for Volcengine Ark's Responses interface serving Doubao-Seed-Translation
// ("POST /api/v3/responses" with "Authorization: Bearer <key>").
class VolcService final : public MtService {
public:
    explicit VolcService(MtServiceScript script = {});
};

} // namespace parlox::mockcloud
