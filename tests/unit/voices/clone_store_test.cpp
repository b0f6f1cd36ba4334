/*
 * Exercises the JSON store of cloned voice records on a real folder, along with the consent check
 * and the SHA-256 fingerprint of a sample. A store test puts a file in place with save or as raw
 * text, calls the operation in question, then reads the result back through the store or byte for
 * byte. Changing operations return the whole updated list, and several tests compare it with a
 * later load. They start from what the file holds, so a damaged file blocks upsert and expiry
 * rather than being replaced.
 */
#include "parlox/voices/clone_store.hpp"

#include "support/error_of.hpp"
#include "support/test_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace parlox::voices {
namespace {

using parlox::test::error_of;

namespace fs = std::filesystem;

// Seven days, or 168 hours: 7 * 24 * 3600 * 1000 milliseconds.
constexpr std::int64_t week_ms = 604'800'000;

using test::read_text;
using test::write_text;

// GoogleTest builds a new fixture for each test, so each starts with its own TestFolder. m_folder
// is initialised from m_temp and must stay declared after it.
class CloneStoreTest : public testing::Test {
protected:
    // Builds a pending record and then sets the status directly, so any status can be had without
    // going through the store. Both times are 1000 and no last use is set, which the expected JSON
    // and the expiry tests rely on.
    static CloneRecord record(std::string voice_id, CloneStatus status = CloneStatus::Active) {
        auto made = CloneRecord::pending(std::move(voice_id), "2026-11-23", 1000,
                                         std::string(64, 'a'), CloneMode::Similarity);
        made.status = status;
        return made;
    }

    test::TestFolder m_temp;
    fs::path m_folder = m_temp.path();
};

TEST_F(CloneStoreTest, AMissingFileIsAnEmptyListAndCreatesNothing) {
    CloneStore store(m_folder / "not" / "yet");
    EXPECT_EQ(store.path(), m_folder / "not" / "yet" / "clones.json");
    // A missing file is a success with no records, not an error, which lets a first upsert start
    // from nothing.
    ASSERT_TRUE(store.try_load().has_value());
    EXPECT_TRUE(store.try_load()->empty());
    EXPECT_FALSE(fs::exists(m_folder / "not"));
}

TEST_F(CloneStoreTest, WritesTheFileByteForByte) {
    CloneStore store(m_folder / "created");
    ASSERT_TRUE(store.save({}).has_value());
    EXPECT_EQ(read_text(store.path()), "[]");

    auto full = record("parlox-1");
    full.failure_reason = "超过 168 小时未使用，厂商已自动删除该音色";
    full.last_used_at = 2000;
    ASSERT_TRUE(store.save({record("parlox-0", CloneStatus::Pending), full}).has_value());
    // The text fixes key order, two-space indentation and the lack of a final newline. The first
    // record has no failure reason or last use, so those keys are left out instead of written as
    // null.
    EXPECT_EQ(read_text(store.path()), R"([
  {
    "voiceId": "parlox-0",
    "provider": "minimax",
    "source": "user-clone",
    "name": "我的声音",
    "language": "zh",
    "status": "pending",
    "mode": "similarity",
    "consentVersion": "2026-11-23",
    "consentedAt": 1000,
    "sampleSha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "isPublic": false,
    "createdAt": 1000
  },
  {
    "voiceId": "parlox-1",
    "provider": "minimax",
    "source": "user-clone",
    "name": "我的声音",
    "language": "zh",
    "status": "active",
    "mode": "similarity",
    "consentVersion": "2026-11-23",
    "consentedAt": 1000,
    "sampleSha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "failureReason": "超过 168 小时未使用，厂商已自动删除该音色",
    "isPublic": false,
    "createdAt": 1000,
    "lastUsedAt": 2000
  }
])");
    // Writing goes through a temporary file beside the target, and none may remain after a
    // successful save.
    EXPECT_FALSE(fs::exists(m_folder / "created" / "clones.json.tmp"));
    auto loaded = store.try_load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(*loaded, (std::vector<CloneRecord>{record("parlox-0", CloneStatus::Pending), full}));
}

TEST_F(CloneStoreTest, OptionalKeysMayBeMissingAndIsPublicIsWrittenBack) {
    // Leaves out isPublic, failureReason and lastUsedAt, and adds an unknown key that must not
    // make loading fail.
    write_text(m_folder / "clones.json", R"([{"voiceId":"v","provider":"minimax",
        "source":"user-clone","name":"n","language":"zh","status":"failed","mode":"stability",
        "consentVersion":"2026-11-23","consentedAt":5,"sampleSha256":"ff","createdAt":6,
        "unknown":[1,2]}])");
    CloneStore store(m_folder);
    auto loaded = store.try_load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_FALSE(loaded->front().is_public);
    EXPECT_EQ(loaded->front().failure_reason, std::nullopt);
    EXPECT_EQ(loaded->front().last_used_at, std::nullopt);

    ASSERT_TRUE(store.save(*loaded).has_value());
    auto text = read_text(store.path());
    EXPECT_NE(text.find("\"isPublic\": false"), std::string::npos);
    EXPECT_EQ(text.find("failureReason"), std::string::npos);
    EXPECT_EQ(text.find("lastUsedAt"), std::string::npos);
}

TEST_F(CloneStoreTest, ADamagedFileIsReportedAndNeverRewritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"{not json", "克隆记录损坏：parse error"},
        {R"({"voiceId":"v"})", "克隆记录损坏：the file must hold a list of records"},
        {R"([{"voiceId":"v","voiceId":"w"}])", "克隆记录损坏：line 1, column 17: duplicate member"},
        {R"([{"voiceId":"v"}])", R"(克隆记录损坏：record 1: "provider" is missing)"},
        {R"([{"voiceId":"v","provider":"minimax","source":"s","name":"n","language":"zh",
            "status":"gone","mode":"stability","consentVersion":"x","consentedAt":1,
            "sampleSha256":"ff","createdAt":1}])",
         R"(克隆记录损坏：record 1: "status" must be pending, active, failed or deleted)"},
        {R"([{"voiceId":"v","provider":"minimax","source":"s","name":"n","language":"zh",
            "status":"active","mode":"stability","consentVersion":"x","consentedAt":1.5,
            "sampleSha256":"ff","createdAt":1}])",
         R"(克隆记录损坏：record 1: "consentedAt" must be a 64-bit integer)"},
        {R"([{"voiceId":"v","provider":"minimax","source":"s","name":"n","language":"zh",
            "status":"active","mode":"stability","consentVersion":"x","consentedAt":1,
            "sampleSha256":"ff","createdAt":1,"isPublic":"no"}])",
         R"(克隆记录损坏：record 1: "isPublic" must be true or false)"},
    };
    CloneStore store(m_folder);
    // Errors are matched by prefix, since the JSON parser's own detail may follow. In the
    // duplicate case, column 17 is where the second "voiceId" begins.
    for (auto [text, error] : cases) {
        write_text(store.path(), text);
        auto loaded = store.try_load();
        ASSERT_FALSE(loaded.has_value()) << text;
        EXPECT_TRUE(loaded.error().starts_with(error)) << loaded.error();
        // load hides the error behind an empty list, so a caller that must tell damaged from empty
        // needs try_load.
        EXPECT_TRUE(store.load().empty());
        EXPECT_FALSE(store.upsert(record("new")).has_value());
        EXPECT_FALSE(store.expire_stale(0).has_value());
        EXPECT_EQ(read_text(store.path()), text);
    }
}

TEST_F(CloneStoreTest, UpsertReplacesInPlaceOrAppends) {
    CloneStore store(m_folder);
    ASSERT_TRUE(store.upsert(record("a")).has_value());
    ASSERT_TRUE(store.upsert(record("b")).has_value());
    auto changed = record("a", CloneStatus::Failed);
    changed.failure_reason = "boom";
    auto list = store.upsert(changed);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, (std::vector<CloneRecord>{changed, record("b")}));
    EXPECT_EQ(store.load(), *list);
}

TEST_F(CloneStoreTest, TouchAndRemoveMatchTheVoiceIdExactly) {
    CloneStore store(m_folder);
    // Two equal ids and one differing only in case show how far each operation reaches: touch
    // stamps the first match alone, remove drops every match.
    ASSERT_TRUE(store.save({record("a"), record("A"), record("a")}).has_value());
    auto touched = store.touch("a", 77);
    ASSERT_TRUE(touched.has_value());
    EXPECT_EQ((*touched)[0].last_used_at, 77);
    EXPECT_EQ((*touched)[1].last_used_at, std::nullopt);
    EXPECT_EQ((*touched)[2].last_used_at, std::nullopt);
    EXPECT_EQ(store.touch("missing", 1)->size(), 3u);

    auto removed = store.remove("a");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, std::vector<CloneRecord>{record("A")});
    EXPECT_EQ(store.load(), *removed);
}

TEST_F(CloneStoreTest, ExpiresActiveVoicesAfterSevenDaysWithoutUse) {
    CloneStore store(m_folder);
    auto used = record("used");
    // Last use counts instead of creation: this voice is as old as the stale one but was used a
    // week later.
    used.last_used_at = 1000 + week_ms;
    ASSERT_TRUE(
        store.save({record("stale"), record("pending", CloneStatus::Pending), used}).has_value());

    // At 604800999 the unused voice is one millisecond short of a week old.
    auto early = store.expire_stale(1000 + week_ms - 1);
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ((*early)[0].status, CloneStatus::Active);

    // The limit itself counts as expired: 604801000 - 1000 is exactly one week. The pending record
    // has the same age but keeps its status.
    auto expired = store.expire_stale(1000 + week_ms);
    ASSERT_TRUE(expired.has_value());
    EXPECT_EQ((*expired)[0].status, CloneStatus::Deleted);
    EXPECT_EQ((*expired)[0].failure_reason, "超过 168 小时未使用，厂商已自动删除该音色");
    EXPECT_EQ((*expired)[1].status, CloneStatus::Pending);
    EXPECT_EQ((*expired)[2].status, CloneStatus::Active);
    EXPECT_EQ(store.load(), *expired);
}

TEST_F(CloneStoreTest, ExpiryWritesOnlyWhenSomethingChanged) {
    CloneStore store(m_folder);
    ASSERT_TRUE(store.save({record("fresh")}).has_value());
    auto text = read_text(store.path()) + "\n\n"; // any change of layout would be lost
    write_text(store.path(), text);
    ASSERT_TRUE(store.expire_stale(1000).has_value());
    EXPECT_EQ(read_text(store.path()), text);
}

TEST_F(CloneStoreTest, HandEditedTimesSaturateInsteadOfOverflowing) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    auto ancient = record("ancient");
    ancient.created_at = lowest;
    auto future = record("future");
    future.last_used_at = highest;
    CloneStore store(m_folder);
    ASSERT_TRUE(store.save({ancient, future}).has_value());

    // The true age, highest minus lowest, is 2^64 - 1 and would wrap to -1 in 64 bits, making the
    // oldest voice look new. The future record has age zero.
    auto at_end = store.expire_stale(highest);
    ASSERT_TRUE(at_end.has_value());
    EXPECT_EQ((*at_end)[0].status, CloneStatus::Deleted);
    EXPECT_EQ((*at_end)[1].status, CloneStatus::Active);

    ASSERT_TRUE(store.save({future}).has_value());
    auto at_start = store.expire_stale(lowest);
    ASSERT_TRUE(at_start.has_value());
    EXPECT_EQ((*at_start)[0].status, CloneStatus::Active);
}

TEST_F(CloneStoreTest, SaveNamesTheStepThatFailed) {
    // A regular file stands where a parent folder is needed, so creating the folder fails.
    write_text(m_folder / "a-file", "x");
    EXPECT_TRUE(
        error_of(CloneStore(m_folder / "a-file" / "below").save({})).starts_with("创建目录失败："));

    // The bytes FF and FE never occur in UTF-8, so the name can't be written as JSON; this fails
    // before clones.json appears.
    auto broken = record("v");
    broken.name = "\xff\xfe";
    EXPECT_TRUE(error_of(CloneStore(m_folder).save({broken})).starts_with("序列化失败："));
    EXPECT_FALSE(fs::exists(m_folder / "clones.json"));

    // A directory under the temporary file's name keeps it from being opened for writing.
    fs::create_directories(m_folder / "tmp-blocked" / "clones.json.tmp");
    EXPECT_TRUE(
        error_of(CloneStore(m_folder / "tmp-blocked").save({})).starts_with("写临时文件失败："));

    // Here the temporary file can be written, but a non-empty directory in the target's place
    // can't be replaced by it.
    fs::create_directories(m_folder / "target-blocked" / "clones.json" / "inside");
    EXPECT_TRUE(error_of(CloneStore(m_folder / "target-blocked").save({}))
                    .starts_with("写入克隆记录失败："));
}

TEST(Consent, AcceptsTheCurrentVersionTrimmed) {
    EXPECT_EQ(ConsentStatement::current().version, "2026-11-23");
    EXPECT_TRUE(check_consent(" 2026-11-23\t").has_value());
    EXPECT_EQ(error_of(check_consent("2026-11-22")),
              "授权声明版本不匹配：提交的是 2026-11-22，当前需要 2026-11-23。请重新勾选最新声明。");
    // Only the comparison trims: the message quotes the submitted text with its spaces.
    EXPECT_EQ(error_of(check_consent(" x ")),
              "授权声明版本不匹配：提交的是  x ，当前需要 2026-11-23。请重新勾选最新声明。");
}

TEST(Fingerprint, IsTheLowerCaseSha256OfTheBytes) {
    EXPECT_EQ(fingerprint_bytes(std::string_view{}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint_bytes(std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_NE(fingerprint_bytes(std::string_view("abd")),
              fingerprint_bytes(std::string_view("abc")));

    test::TestFolder folder;
    auto path = folder / "fingerprint.bin";
    write_text(path, "abc");
    EXPECT_EQ(sample_fingerprint(path), fingerprint_bytes(std::string_view("abc")));
    EXPECT_TRUE(
        error_of(sample_fingerprint(path.string() + ".missing")).starts_with("读取录音失败："));
}

} // namespace
} // namespace parlox::voices
