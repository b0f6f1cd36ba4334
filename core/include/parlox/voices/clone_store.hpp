#pragma once

#include "parlox/util/result.hpp"
#include "parlox/voices/voice_manager.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::voices {

enum class CloneStatus { Pending, Active, Failed, Deleted };

std::string_view to_string(CloneStatus status);
std::optional<CloneStatus> clone_status_from_string(std::string_view text);

// The local record of one cloned voice, with the proof of consent and the fingerprint of
// the recording it was made from. Times are milliseconds since the Unix epoch.
struct CloneRecord {
    std::string voice_id; // the record's key within the store
    std::string provider;
    std::string source;
    std::string name;
    std::string language;
    CloneStatus status = CloneStatus::Pending;
    CloneMode mode = CloneMode::Stability;
    std::string consent_version;
    std::int64_t consented_at = 0;
    std::string sample_sha256;
    std::optional<std::string> failure_reason;
    bool is_public = false;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> last_used_at;

    // A clone the user just asked for: MiniMax, made by the user, "我的声音" in Chinese,
    // consented and created now, private, never used.
    static CloneRecord pending(std::string voice_id, std::string consent_version,
                               std::int64_t now_ms, std::string sample_sha256, CloneMode mode);

    bool operator==(const CloneRecord&) const = default;
};

// The statement the user accepts before a clone is made.
struct ConsentStatement {
    std::string_view version;
    std::string_view chinese;
    std::string_view english;

    static ConsentStatement current();
};

// Fails with the mismatch message unless the accepted version, trimmed, is the current one.
Status check_consent(std::string_view accepted_version);

// SHA-256 of the bytes, 64 lower-case hexadecimal digits.
std::string fingerprint_bytes(std::span<const std::uint8_t> bytes);
std::string fingerprint_bytes(std::string_view bytes);
// The fingerprint of a whole file.
Result<std::string> sample_fingerprint(const std::filesystem::path& path);

// After this long without use the provider deletes a cloned voice.
inline constexpr std::int64_t unused_clone_lifetime_ms = std::int64_t{168} * 60 * 60 * 1000;

// "clones.json" in a folder: the list of clone records, which is also the user's record
// of consent. Every change reads the whole file, changes the list and writes it again
// through a synced temporary file and a rename, so a crash leaves the old list or the
// new one.
//
// Keeps nothing in memory and takes no lock: callers serialise the writers.
class CloneStore {
public:
    explicit CloneStore(const std::filesystem::path& folder);

    const std::filesystem::path& path() const { return m_path; }

    // A missing file is an empty list; a damaged one an error (and it is left as it is).
    Result<std::vector<CloneRecord>> try_load() const;
    // Any error gives an empty list.
    std::vector<CloneRecord> load() const;
    Status save(const std::vector<CloneRecord>& records) const;

    // Replaces the record with the same voice id in place, or appends it.
    Result<std::vector<CloneRecord>> upsert(CloneRecord record) const;
    // Sets the record's last use; an unknown voice id leaves the list unchanged.
    Result<std::vector<CloneRecord>> touch(std::string_view voice_id, std::int64_t now_ms) const;
    // Drops every record with the voice id.
    Result<std::vector<CloneRecord>> remove(std::string_view voice_id) const;
    // Marks active voices unused for the provider's lifetime as deleted; writes only when
    // something changed.
    Result<std::vector<CloneRecord>> expire_stale(std::int64_t now_ms) const;

private:
    std::filesystem::path m_path;
};

// The file's text: the records pretty-printed with two spaces, "[]" for none, no final
// line break. Fails for text that is not valid UTF-8.
Result<std::string> serialize_clone_records(const std::vector<CloneRecord>& records);
// Fails with the parser's message when any record breaks the format.
Result<std::vector<CloneRecord>> parse_clone_records(std::string_view text);

} // namespace parlox::voices
