#pragma once

#include "options.hpp"

#include "parlox/config/app_config.hpp"
#include "parlox/fakes/fake_stt.hpp"

#include <memory>
#include <string>
#include <vector>

namespace parlox::e2e {

// The cloud services of the default engines, simulated on 127.0.0.1: the recogniser knows
// what the recording says and shows its hypothesis growing as a live one does, the
// translator answers English with the transcript's translations ("[<target>] <text>" for
// anything else), the voice speaks each translation. The configuration points the real
// clients at them. The MiniMax simulator also serves the voice account on the speech
// endpoint's port, so listing and cloning voices work without an account too.
class DemoCloud {
public:
    DemoCloud(const std::vector<ScriptedUtterance>& script, const std::string& target,
              DemoVoice voice);
    ~DemoCloud();

    DemoCloud(const DemoCloud&) = delete;
    DemoCloud& operator=(const DemoCloud&) = delete;

    const AppConfig& config() const { return m_config; }
    // The same as the text of a config.json, for a program started beside the services.
    const std::string& config_text() const { return m_config_text; }

private:
    struct Services;
    std::unique_ptr<Services> m_services;
    AppConfig m_config;
    std::string m_config_text;
};

} // namespace parlox::e2e
