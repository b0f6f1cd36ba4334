#pragma once

#include "parlox/mockcloud/mt_service.hpp"

namespace parlox::mockcloud {

// A local stand-in for DashScope's OpenAI-compatible chat completions serving the Qwen-MT
// models ("POST /compatible-mode/v1/chat/completions" with "Authorization: Bearer <key>").
class QwenMtService final : public MtService {
public:
    explicit QwenMtService(MtServiceScript script = {});
};

} // namespace parlox::mockcloud
