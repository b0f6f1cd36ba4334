#pragma once

#include "parlox/domain/transcript.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox {

enum class PipelineState { Idle, Connecting, Listening, Translating, Stopping, Error };

// "idle", "connecting", ...; parse_pipeline_state reads the same form back.
std::string_view to_string(PipelineState state);
std::optional<PipelineState> parse_pipeline_state(std::string_view text);

struct PipelineEvent {
    enum class Kind { Start, Connected, Partial, Final, Translated, Stop, Failed, Reset };

    Kind kind;
    std::string text; // the payload of Partial, Final, Translated and Failed

    static PipelineEvent start() { return {Kind::Start, {}}; }
    static PipelineEvent connected() { return {Kind::Connected, {}}; }
    static PipelineEvent partial(std::string text) { return {Kind::Partial, std::move(text)}; }
    static PipelineEvent final_(std::string text) { return {Kind::Final, std::move(text)}; }
    static PipelineEvent translated(std::string text) {
        return {Kind::Translated, std::move(text)};
    }
    static PipelineEvent stop() { return {Kind::Stop, {}}; }
    static PipelineEvent failed(std::string message) { return {Kind::Failed, std::move(message)}; }
    static PipelineEvent reset() { return {Kind::Reset, {}}; }
};

// The event's name: "Start", "Connected", ...
std::string_view describe(const PipelineEvent& event);

struct PipelineError {
    PipelineState state;
    std::string event;
    std::string reason;

    // "状态 {state} 下不接受事件 {event}：{reason}"
    std::string message() const;
};

// The state machine every session drives; illegal transitions are refused and leave it unchanged.
struct Pipeline {
    std::vector<TranscriptItem> items;
    std::optional<TranscriptItem> current;
    std::optional<std::string> error;
    std::uint64_t next_id = 0;
    PipelineState state = PipelineState::Idle;

    std::expected<PipelineState, PipelineError> apply(PipelineEvent event);
};

} // namespace parlox
