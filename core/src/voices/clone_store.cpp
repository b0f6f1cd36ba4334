/*
 * Keeps the user's voice clone records, with the consent given for each, as a JSON list in one
 * file. The editing methods go through rewrite: load the whole list, change it in memory, and save
 * the whole list back with an atomic write. No records are cached between calls, so each edit
 * starts from what is on disk. The consent check and the sample fingerprint are separate steps: a
 * caller puts their outcome into a record with CloneRecord::pending, and the store does not check
 * it again. Times are in milliseconds and come from the caller.
 */
#include "parlox/voices/clone_store.hpp"

#include "parlox/net/crypto.hpp"
#include "parlox/util/file.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/json_reader.hpp"
#include "parlox/util/text.hpp"
#include "parlox/voices/samples.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <limits>

namespace parlox::voices {

namespace {

using Json = nlohmann::ordered_json;

// check_consent demands exactly this version and ConsentStatement::current() shows it beside the
// wording. A change to the wording needs a new value here, or consent to the old text would still
// be accepted.
constexpr std::string_view consent_version = "2026-11-23";
constexpr std::string_view store_file_name = "clones.json";
// Far more records than anyone keeps; a larger file is not ours to read whole.
constexpr std::size_t max_store_bytes = std::size_t{16} << 20;

using Value = JsonValue<Json>;

// The member names must match those in write_record, or files already saved stop loading. The
// optional members may be missing or null, and the record then keeps its default for them.
CloneRecord read_record(const Value& in) {
    CloneRecord record;
    record.voice_id = in.member("voiceId").string();
    record.provider = in.member("provider").string();
    record.source = in.member("source").string();
    record.name = in.member("name").string();
    record.language = in.member("language").string();
    auto status = in.member("status");
    // An unknown word is reported as a fault on that member, not quietly turned into some status.
    if (auto known = clone_status_from_string(status.string()))
        record.status = *known;
    else
        status.fault("must be pending, active, failed or deleted");
    auto mode = in.member("mode");
    if (auto known = clone_mode_from_string(mode.string()))
        record.mode = *known;
    else
        mode.fault("must be similarity or stability");
    record.consent_version = in.member("consentVersion").string();
    record.consented_at = in.member("consentedAt").int64();
    record.sample_sha256 = in.member("sampleSha256").string();
    if (auto reason = in.optional_member("failureReason", JsonNull::MeansAbsent))
        record.failure_reason = reason->string();
    if (auto is_public = in.optional_member("isPublic", JsonNull::MeansAbsent))
        record.is_public = is_public->boolean();
    record.created_at = in.member("createdAt").int64();
    if (auto last_used = in.optional_member("lastUsedAt", JsonNull::MeansAbsent))
        record.last_used_at = last_used->int64();
    return record;
}

// An ordered JSON type is used, so members reach the file in the order they are set here. Unset
// optional values are left out, which read_record takes as absent.
Json write_record(const CloneRecord& record) {
    Json out;
    out["voiceId"] = record.voice_id;
    out["provider"] = record.provider;
    out["source"] = record.source;
    out["name"] = record.name;
    out["language"] = record.language;
    out["status"] = to_string(record.status);
    out["mode"] = to_string(record.mode);
    out["consentVersion"] = record.consent_version;
    out["consentedAt"] = record.consented_at;
    out["sampleSha256"] = record.sample_sha256;
    if (record.failure_reason)
        out["failureReason"] = *record.failure_reason;
    out["isPublic"] = record.is_public;
    out["createdAt"] = record.created_at;
    if (record.last_used_at)
        out["lastUsedAt"] = *record.last_used_at;
    return out;
}

// a - b without overflowing: hand-edited times may be anything.
std::int64_t saturating_difference(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    // The builtin returns true on overflow, and then the sign of b tells the direction: 1 minus
    // the smallest int64 is too large and gives the maximum, while -2 minus the largest int64 is
    // too small and gives the minimum.
    if (!__builtin_sub_overflow(a, b, &difference))
        return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

// Loads the list, lets `change` edit it and saves it when `change` says so. Nothing is
// written when the file cannot be loaded.
Result<std::vector<CloneRecord>>
rewrite(const CloneStore& store, const std::function<bool(std::vector<CloneRecord>&)>& change) {
    auto records = store.try_load();
    // Both a failed load and a `change` that returns false leave here before the save; the first
    // carries the error, the second the loaded list.
    if (!records || !change(*records))
        return records;
    if (auto saved = store.save(*records); !saved)
        return fail(std::move(saved.error()));
    return records;
}

} // namespace

std::string_view to_string(CloneStatus status) {
    switch (status) {
    case CloneStatus::Pending:
        return "pending";
    case CloneStatus::Active:
        return "active";
    case CloneStatus::Failed:
        return "failed";
    case CloneStatus::Deleted:
        return "deleted";
    }
    // Reached only by a value outside the enumerators.
    return "pending";
}

// Searches by comparing with to_string, so the two cannot disagree on spelling. A new status has
// to be added to this list as well as to that switch. The match is exact, including case.
std::optional<CloneStatus> clone_status_from_string(std::string_view text) {
    for (auto status :
         {CloneStatus::Pending, CloneStatus::Active, CloneStatus::Failed, CloneStatus::Deleted}) {
        if (to_string(status) == text)
            return status;
    }
    return std::nullopt;
}

CloneRecord CloneRecord::pending(std::string voice_id, std::string consent_version,
                                 std::int64_t now_ms, std::string sample_sha256, CloneMode mode) {
    CloneRecord record;
    record.voice_id = std::move(voice_id);
    record.provider = "minimax";
    record.source = "user-clone";
    record.name = "我的声音";
    record.language = "zh";
    record.status = CloneStatus::Pending;
    record.mode = mode;
    record.consent_version = std::move(consent_version);
    // One clock value serves both times. Until touch sets a last use, expire_stale counts the
    // lifetime from created_at.
    record.consented_at = now_ms;
    record.sample_sha256 = std::move(sample_sha256);
    record.created_at = now_ms;
    return record;
}

ConsentStatement ConsentStatement::current() {
    return {
        .version = consent_version,
        .chinese =
            "我确认：该录音中的声音属于本人，或我已获得声音所有者对本次克隆与后续合成的明确授"
            "权。我理解克隆出的声音可被用于文本转语音，且我已阅读并同意所勾选的授权声明版本。"
            "我不克隆任何未经授权的第三方声音。",
        .english = "I confirm that the voice in this recording is my own, or that I have obtained "
                   "the explicit authorization of the voice owner for this clone and for "
                   "subsequent synthesis. I understand that the cloned voice can be used for "
                   "text-to-speech, and that I have read and agree to the version of the "
                   "authorization statement selected. I will not clone any third-party voice "
                   "without authorization.",
    };
}

Status check_consent(std::string_view accepted_version) {
    // Surrounding white space is ignored for the comparison, but the error below quotes the text
    // as it was submitted.
    if (trim(accepted_version) == consent_version)
        return {};
    return fail(fmt::format("授权声明版本不匹配：提交的是 {}，当前需要 {}。请重新勾选最新声明。",
                            accepted_version, consent_version));
}

std::string fingerprint_bytes(std::span<const std::uint8_t> bytes) {
    return sha256_hex(bytes);
}

// sample_fingerprint uses this overload for the contents it reads from a file; the span overload
// serves bytes already in memory.
std::string fingerprint_bytes(std::string_view bytes) {
    return sha256_hex(bytes);
}

Result<std::string> sample_fingerprint(const std::filesystem::path& path) {
    auto bytes = read_file(path, max_sample_file_bytes);
    if (!bytes)
        return fail("读取录音失败：" + bytes.error().reason);
    return fingerprint_bytes(*bytes);
}

Result<std::string> serialize_clone_records(const std::vector<CloneRecord>& records) {
    auto list = Json::array();
    for (const auto& record : records)
        list.push_back(write_record(record));
    // dump throws on malformed UTF-8 by default. Catching it here turns one bad text in a single
    // record into a failure of the whole list, before save has touched the file.
    try {
        return list.dump(2);
    } catch (const Json::exception&) {
        // The writer refuses only text that is not UTF-8.
        return fail("a text is not valid UTF-8");
    }
}

Result<std::vector<CloneRecord>> parse_clone_records(std::string_view text) {
    auto list = parse_json_unique(text);
    if (!list)
        return fail(std::move(list.error()));
    std::vector<CloneRecord> records;
    auto read = read_json_records(*list, "record", "the file must hold a list of records",
                                  [&](const Value& in) { records.push_back(read_record(in)); });
    // Records collected before the failure are discarded: a partly read list, saved again by an
    // edit, would lose the rest.
    if (!read)
        return fail(std::move(read.error()));
    return records;
}

// Only builds the path; the folder is created by the first save.
CloneStore::CloneStore(const std::filesystem::path& folder) : m_path(folder / store_file_name) {}

Result<std::vector<CloneRecord>> CloneStore::try_load() const {
    auto text = read_file(m_path, max_store_bytes);
    if (!text) {
        // A missing file is the normal state before the first save and means an empty list. Other
        // read errors must stay errors: taken as empty, they would let the next edit replace the
        // existing consent records with a nearly empty list.
        if (text.error().kind == ReadError::Kind::Missing)
            return std::vector<CloneRecord>{};
        return fail("读取克隆记录失败：" + text.error().reason);
    }
    auto records = parse_clone_records(*text);
    if (!records)
        return fail("克隆记录损坏：" + records.error());
    return records;
}

// Turns every load failure into an empty list, so the result suits display only. Saving it back
// could wipe a file that was merely unreadable; edits use try_load for that reason.
std::vector<CloneRecord> CloneStore::load() const {
    return try_load().value_or(std::vector<CloneRecord>{});
}

Status CloneStore::save(const std::vector<CloneRecord>& records) const {
    // A bare file name has an empty parent path, which create_directories cannot create, so the
    // step is skipped.
    if (auto folder = m_path.parent_path(); !folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return fail("创建目录失败：" + error.message());
    }
    // Serializing comes before the write, so a list that cannot be encoded leaves the old file as
    // it was.
    auto text = serialize_clone_records(records);
    if (!text)
        return fail("序列化失败：" + text.error());
    // The list is the user's record of consent: the new content is on the disk before it
    // replaces the old, and the rename is before this reports success.
    auto written = write_file_atomically(m_path, *text);
    if (written)
        return {};
    switch (written.error().step) {
    case WriteStep::CreateFolder:
        return fail("创建目录失败：" + written.error().reason);
    case WriteStep::WriteTemporary:
        return fail("写临时文件失败：" + written.error().reason);
    case WriteStep::Replace:
        break;
    }
    return fail("写入克隆记录失败：" + written.error().reason);
}

// Replaces the first record with the same voice_id in place, keeping its position, or appends a
// new one. The whole record is replaced, so values the caller did not carry over from the old one
// are lost.
Result<std::vector<CloneRecord>> CloneStore::upsert(CloneRecord record) const {
    return rewrite(*this, [&](std::vector<CloneRecord>& records) {
        auto same = std::ranges::find(records, record.voice_id, &CloneRecord::voice_id);
        if (same != records.end())
            *same = std::move(record);
        else
            records.push_back(std::move(record));
        return true;
    });
}

// An unknown voice_id is not an error: the list is saved and returned unchanged. The status is not
// looked at, so touching a deleted record does not make it active again.
Result<std::vector<CloneRecord>> CloneStore::touch(std::string_view voice_id,
                                                   std::int64_t now_ms) const {
    return rewrite(*this, [&](std::vector<CloneRecord>& records) {
        auto same = std::ranges::find(records, voice_id, &CloneRecord::voice_id);
        if (same != records.end())
            same->last_used_at = now_ms;
        return true;
    });
}

Result<std::vector<CloneRecord>> CloneStore::remove(std::string_view voice_id) const {
    return rewrite(*this, [&](std::vector<CloneRecord>& records) {
        // Erases each record with this id, should the file hold duplicates, and leaves no trace of
        // the consent; expire_stale, in contrast, keeps the record and only marks it.
        std::erase_if(records,
                      [&](const CloneRecord& record) { return record.voice_id == voice_id; });
        return true;
    });
}

Result<std::vector<CloneRecord>> CloneStore::expire_stale(std::int64_t now_ms) const {
    return rewrite(*this, [&](std::vector<CloneRecord>& records) {
        bool changed = false;
        for (auto& record : records) {
            if (record.status != CloneStatus::Active)
                continue;
            auto since = record.last_used_at.value_or(record.created_at);
            // A clone expires once its idle time reaches the limit exactly. A last use in the
            // future gives a negative difference and counts as fresh.
            if (saturating_difference(now_ms, since) < unused_clone_lifetime_ms)
                continue;
            record.status = CloneStatus::Deleted;
            // The hour count is a literal, not computed from unused_clone_lifetime_ms, so the two
            // have to be changed together.
            record.failure_reason = fmt::format("超过 {} 小时未使用，厂商已自动删除该音色", 168);
            changed = true;
        }
        // With nothing expired the file is not rewritten, which keeps routine calls to reads only.
        return changed;
    });
}

} // namespace parlox::voices
