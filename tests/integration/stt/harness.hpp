/*
 * Reads recognition events from a session into plain lists that a test can compare whole, builds
 * the events to compare them with, and prints an event in words when a comparison fails. Polling
 * waits for a given number of events while the session is still streaming; draining takes what is
 * there and stops at the first empty answer, which suits the moment after finish.
 */
#pragma once

#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/stt/stt_session.hpp"
#include "support/run_task.hpp"

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace parlox::stt {

// Readable failure messages.
inline void PrintTo(const SttEvent& event, std::ostream* out) {
    // The last branch uses std::get, which throws if the event holds neither of the two kinds
    // tested before it.
    if (auto* partial = std::get_if<stt::SttEvent::Partial>(&event.value))
        *out << "Partial(" << partial->text << ")";
    else if (auto* final = std::get_if<stt::SttEvent::Final>(&event.value))
        *out << "Final(" << final->text << ", " << final->translation.value_or("<none>") << ")";
    else
        *out << "Error(" << std::get<stt::SttEvent::Error>(event.value).message << ")";
}

} // namespace parlox::stt

namespace parlox::test {

// Polls next_event until `count` events came or the guard passed. With `patience`, every
// call is abandoned after that long, as the session runner does with its time-out.
inline Task<std::vector<stt::SttEvent>>
poll_events(stt::SttSession& session, std::size_t count,
            std::optional<std::chrono::milliseconds> patience = std::nullopt,
            std::chrono::milliseconds guard = std::chrono::seconds(10)) {
    std::vector<stt::SttEvent> events;
    auto deadline = std::chrono::steady_clock::now() + guard;
    // Time can run out first, so the list may be shorter than `count`; callers must check its size
    // or compare it whole.
    while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::optional<stt::SttEvent> event;
        if (patience) {
            // An abandoned call leaves `event` empty, just like a call that had nothing to give,
            // so both lead to the short sleep below.
            if (auto ready = co_await with_timeout(*patience, session.next_event()))
                event = std::move(*ready);
        } else {
            event = co_await session.next_event();
        }
        if (event)
            events.push_back(std::move(*event));
        else
            co_await sleep_for(std::chrono::milliseconds(2));
    }
    co_return events;
}

// Every event the session has ready now.
inline Task<std::vector<stt::SttEvent>> ready_events(stt::SttSession& session) {
    std::vector<stt::SttEvent> events;
    // An empty answer ends the loop even if more events would come later.
    while (auto event = co_await session.next_event())
        events.push_back(std::move(*event));
    co_return events;
}

inline stt::SttEvent partial(std::string text) {
    return stt::SttEvent{stt::SttEvent::Partial{std::move(text)}};
}

inline stt::SttEvent final_text(std::string text,
                                std::optional<std::string> translation = std::nullopt) {
    return stt::SttEvent{stt::SttEvent::Final{std::move(text), std::move(translation)}};
}

inline stt::SttEvent error(std::string message) {
    return stt::SttEvent{stt::SttEvent::Error{std::move(message)}};
}

} // namespace parlox::test
