#pragma once

#include "options.hpp"
#include "transcript.hpp"

#include "parlox/config/app_config.hpp"

#include <memory>
#include <string>
#include <vector>

namespace parlox::e2e {

// The cloud services of the default engines, simulated on 127.0.0.1: the recogniser knows
// what the recording says and shows its hypothesis growing (and once revised) as a live
// one does, as far as the audio it received carries it; the translator answers English with
// the transcript's translations, also for a sentence with protected words in it ("[<target>]
// <text>" for anything else); the voice speaks each translation. Asked for English (the
// other side of a conversation, captioned in reverse), the recogniser hears the
// translations and the translator gives back the recording's sentences. The configuration
// points the real clients at them. The MiniMax simulator also serves the voice account on
// the speech endpoint's port, so listing and cloning voices work without an account too.
class DemoCloud {
public:
    DemoCloud(const Transcript& transcript, const std::string& target, DemoVoice voice);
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
