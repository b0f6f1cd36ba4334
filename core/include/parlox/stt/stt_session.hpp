#pragma once

#include "parlox/domain/glossary.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace parlox::stt {

// One result of a recognition session.
struct SttEvent {
    // The recogniser's whole current hypothesis of the sentence being spoken. Each one
    // replaces the one before, so a partial that never reaches the screen loses nothing.
    struct Partial {
        std::string text;
        bool operator==(const Partial&) const = default;
    };
    // The sentence's final text, with the service's own translation in one-way mode.
    struct Final {
        std::string text;
        std::optional<std::string> translation;
        // Where the sentence's audio ended, in milliseconds of the audio sent since
        // connect(); nothing when the service does not say.
        std::optional<std::uint64_t> audio_end_ms;
        bool operator==(const Final&) const = default;
    };
    // The session failed and stops with this text.
    struct Error {
        std::string message;
        bool operator==(const Error&) const = default;
    };

    std::variant<Partial, Final, Error> value;

    bool operator==(const SttEvent&) const = default;
};

struct SttConfig {
    std::vector<std::string> terms;
    Glossary glossary;
    std::optional<std::string> source_language;
    std::optional<std::string> target_language;

    static SttConfig recognition_only(std::optional<std::string> source);
    static SttConfig one_way(std::optional<std::string> source, std::string target);
};

// A live recognition stream: connect, then send_audio interleaved with next_event,
// then finish, then next_event until it yields nothing.
class SttSession {
public:
    virtual ~SttSession() = default;

    virtual std::string_view id() const = 0;
    virtual Task<Status> connect() = 0;
    // Mono 16000 Hz samples; they must stay alive until the task completes.
    virtual Task<Status> send_audio(std::span<const std::int16_t> samples) = 0;
    // The next ready event, or nothing when none is ready now or the session has ended.
    virtual Task<std::optional<SttEvent>> next_event() = 0;
    virtual Task<Status> finish() = 0;
};

} // namespace parlox::stt
