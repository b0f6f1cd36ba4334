/*
 * Keeps the state of a conversation and tells waiting coroutines when it changes. Plain
 * Conversation methods edit lines, drafts and microphone figures and raise line_revision as they
 * go. SharedConversation::Core then compares that state with what it last told, raises its
 * counters and wakes the waiters. A reader passes in the counter or mode it saw last and sleeps
 * until the current one differs, so a change made before it started waiting is not missed. The
 * to_json functions turn lines and delay figures into JSON.
 */
#include "parlox/studio/conversation.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace parlox::studio {

std::uint64_t system_millis() {
    auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // A clock set before 1970 gives a negative count, which the unsigned cast would turn into an
    // enormous time.
    return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
}

// Member by member: the page asks for every line five times a second, and a braced list
// builds a temporary array for each member first.
void to_json(nlohmann::json& out, const CaptionLine& line) {
    out = nlohmann::json::object();
    out["id"] = line.id;
    out["created"] = line.created;
    out["source"] = line.source;
    out["target"] = line.target;
    out["sourceLanguage"] = line.source_language;
    out["targetLanguage"] = line.target_language;
    out["speaker"] = line.speaker == Speaker::Me ? "me" : "peer";
    out["state"] = line.state;
    out["reason"] = line.reason;
    // Indexing creates the member, so it stays inside the condition: a line without a latency has
    // no such key.
    if (line.latency)
        to_json(out["latency"], *line.latency);
}

void MicrophoneDelays::add(std::uint64_t of_run, const SessionEvent::Delay& delay) {
    if (of_run != run)
        return;
    last = delay;
    delays.add(delay.delay_ms);
}

void to_json(nlohmann::json& out, const MicrophoneDelays& delays) {
    out = nlohmann::json::object();
    out["running"] = delays.running;
    out["sentences"] = delays.delays.count();
    if (auto median = delays.delays.median_ms())
        out["medianMs"] = *median;
    if (delays.last)
        to_json(out["last"], *delays.last);
}

// Both kinds draw on one counter, so ids run voice-1, typed-2, voice-3. Needs max_lines of at
// least 1, or back() would read an empty list.
std::string Conversation::add_line(LineKind kind, CaptionLine line) {
    ++line_counter;
    ++line_revision;
    line.id = (kind == LineKind::Voice ? "voice-" : "typed-") + std::to_string(line_counter);
    lines.push_back(std::move(line));
    if (lines.size() > max_lines)
        lines.pop_front();
    return lines.back().id;
}

CaptionLine* Conversation::find_line(std::string_view id) {
    auto found = std::ranges::find(lines, id, &CaptionLine::id);
    if (found == lines.end())
        return nullptr;
    // The caller gets a pointer it may write through, so finding a line already counts as a
    // change; a miss does not. Don't keep the pointer: add_line may drop the line.
    ++line_revision;
    return &*found;
}

void Conversation::clear_microphone() {
    listening = false;
    requesting = false;
    level = 0.0F;
    draft.clear();
}

// Hold presses in a row share one run number and its figures; anything else starts afresh. After
// continuous run 4, a hold press gets 5, the next press 5 again, and a continuous start 6.
std::uint64_t Conversation::start_microphone_run(RunSeries series) {
    auto& shown = microphone_delays;
    const bool hold = series == RunSeries::HoldPress;
    if (!(hold && shown.hold_presses && shown.run > 0))
        shown = {.run = shown.run + 1, .hold_presses = hold};
    ++shown.live_runs;
    shown.running = true;
    return shown.run;
}

// Presses of one series can overlap: with two live, the first end leaves running true and the
// second clears it. An end from a replaced run is ignored.
void Conversation::end_microphone_run(std::uint64_t run) {
    auto& shown = microphone_delays;
    if (shown.run != run || shown.live_runs == 0)
        return;
    shown.running = --shown.live_runs > 0;
}

void Conversation::clear_peer() {
    peer_status.clear();
    peer_draft.clear();
}

SharedConversation::SharedConversation() : m_core(std::make_shared<Core>()) {}

// Level and status updates come many times a second and change nothing a subscriber shows,
// so only the lines, the drafts and the talk mode count; comparing the drafts is cheap.
void SharedConversation::Core::notice_changes() {
    ++update_count;
    updated.wake_all();
    bool told = false;
    if (state.line_revision != told_revision || state.draft != told_draft ||
        state.peer_draft != told_peer_draft) {
        told_revision = state.line_revision;
        told_draft = state.draft;
        told_peer_draft = state.peer_draft;
        ++captions_version;
        told = true;
    }
    // A new talk mode wakes the same waiters but leaves captions_version alone, so next_captions
    // goes back to sleep.
    if (state.talk_mode != told_talk_mode) {
        told_talk_mode = state.talk_mode;
        told = true;
    }
    if (told)
        changes.wake_all();
}

Captions SharedConversation::Core::captions() const {
    return {
        captions_version, {state.lines.begin(), state.lines.end()}, state.draft, state.peer_draft};
}

Captions SharedConversation::captions() {
    std::lock_guard lock(m_core->mutex);
    return m_core->captions();
}

TalkMode SharedConversation::talk_mode() {
    std::lock_guard lock(m_core->mutex);
    return m_core->state.talk_mode;
}

std::uint64_t SharedConversation::updates() {
    std::lock_guard lock(m_core->mutex);
    return m_core->update_count;
}

Task<void> SharedConversation::next_update(std::uint64_t seen) {
    // The waiting coroutine holds its own reference, so the core outlives the wait.
    auto core = m_core;
    co_await detail::wait_until(core, core->updated, [&] { return core->update_count != seen; });
}

Task<Captions> SharedConversation::next_captions(std::uint64_t seen) {
    auto core = m_core;
    Captions captions;
    co_await detail::wait_until(core, core->changes, [&] {
        // Tested for difference, not order: a reader that saw 4 when the version is 7 gets 7 at
        // once, without the steps between. The copy is made in the same check, so version and text
        // match.
        if (core->captions_version == seen)
            return false;
        captions = core->captions();
        return true;
    });
    co_return captions;
}

Task<TalkMode> SharedConversation::next_talk_mode(TalkMode seen) {
    auto core = m_core;
    TalkMode mode = seen;
    co_await detail::wait_until(core, core->changes, [&] {
        // A mode that changes and changes back before this check goes unreported.
        mode = core->state.talk_mode;
        return mode != seen;
    });
    co_return mode;
}

} // namespace parlox::studio
