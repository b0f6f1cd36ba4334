/*
 * Holds the state machine of a translation session. Events enter through Pipeline::apply, which
 * checks them against the current state, updates the transcript and moves to the next state. The
 * normal path runs from Idle through Connecting to Listening, then alternates between Translating
 * and Listening until Stop. A refused event leaves the state and the transcript as they were and
 * returns a PipelineError naming both state and event. The text names of states come from a single
 * table used in both directions, so printing and parsing agree.
 */
#include "parlox/domain/pipeline.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace parlox {

namespace {

// A new state needs a row here and a larger size; without a row, to_string reports it as "idle"
// and parse_pipeline_state cannot produce it.
constexpr std::array<std::pair<PipelineState, std::string_view>, 6> state_names{{
    {PipelineState::Idle, "idle"},
    {PipelineState::Connecting, "connecting"},
    {PipelineState::Listening, "listening"},
    {PipelineState::Translating, "translating"},
    {PipelineState::Stopping, "stopping"},
    {PipelineState::Error, "error"},
}};

bool in(PipelineState state, std::initializer_list<PipelineState> states) {
    for (auto candidate : states) {
        if (candidate == state) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string_view to_string(PipelineState state) {
    for (const auto& [value, name] : state_names) {
        if (value == state) {
            return name;
        }
    }
    return "idle";
}

// Matches the exact lower-case name; other text gives nullopt instead of a default state.
std::optional<PipelineState> parse_pipeline_state(std::string_view text) {
    for (const auto& [value, name] : state_names) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

std::string_view describe(const PipelineEvent& event) {
    switch (event.kind) {
    case PipelineEvent::Kind::Start:
        return "Start";
    case PipelineEvent::Kind::Connected:
        return "Connected";
    case PipelineEvent::Kind::Partial:
        return "Partial";
    case PipelineEvent::Kind::Final:
        return "Final";
    case PipelineEvent::Kind::Translated:
        return "Translated";
    case PipelineEvent::Kind::Stop:
        return "Stop";
    case PipelineEvent::Kind::Failed:
        return "Failed";
    case PipelineEvent::Kind::Reset:
        return "Reset";
    }
    return "";
}

std::string PipelineError::message() const {
    return fmt::format("状态 {} 下不接受事件 {}：{}", to_string(state), event, reason);
}

// Each case either returns through move_to or breaks out to the shared rejection at the end. Event
// text is moved from only on accepted paths.
std::expected<PipelineState, PipelineError> Pipeline::apply(PipelineEvent event) {
    using S = PipelineState;
    using K = PipelineEvent::Kind;

    auto move_to = [this](S next) {
        state = next;
        return next;
    };

    switch (event.kind) {
    case K::Start:
        if (in(state, {S::Idle, S::Error})) {
            // A new session starts from an empty transcript with ids back at 0. Reset does not do
            // this, so the items of a finished session remain readable until the next Start.
            items.clear();
            current.reset();
            error.reset();
            next_id = 0;
            return move_to(S::Connecting);
        }
        break;
    // Failure is accepted in every state, including Idle and Stopping, and its text stays in error
    // until the next Start clears it.
    case K::Failed:
        error = std::move(event.text);
        return move_to(S::Error);
    case K::Reset:
        if (in(state, {S::Idle, S::Error, S::Stopping})) {
            return move_to(S::Idle);
        }
        break;
    case K::Connected:
        if (state == S::Connecting) {
            return move_to(S::Listening);
        }
        break;
    case K::Stop:
        if (in(state, {S::Connecting, S::Listening, S::Translating})) {
            return move_to(S::Stopping);
        }
        break;
    case K::Partial:
        if (state == S::Listening) {
            // Each partial replaces the previous one and uses up an id, as does the final. Two
            // partials and a final after Start get ids 0, 1 and 2, so ids in items increase but
            // may have gaps.
            current = TranscriptItem{.source = std::move(event.text),
                                     .translation = {},
                                     .id = next_id,
                                     .is_final = false};
            ++next_id;
            return move_to(S::Listening);
        }
        break;
    case K::Final:
        // Translating is allowed too, so another sentence may be finalised while a translation is
        // pending.
        if (in(state, {S::Listening, S::Translating})) {
            current.reset();
            items.push_back(TranscriptItem::final_(next_id, std::move(event.text), {}));
            ++next_id;
            return move_to(S::Translating);
        }
        break;
    case K::Translated:
        if (state == S::Translating) {
            if (!items.empty()) {
                items.back().translation = std::move(event.text);
            }
            return move_to(S::Listening);
        }
        break;
    }

    // Only event.kind is read here, and state has not changed, so the error reports the state that
    // refused the event.
    auto name = std::string(describe(event));
    auto reason = fmt::format("非法转移 {} → {}", to_string(state), name);
    return std::unexpected(PipelineError{state, std::move(name), std::move(reason)});
}

} // namespace parlox
