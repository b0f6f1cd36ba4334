/*
 * Drives the voice commands from end to end: reading and refreshing the catalogue, saving keys,
 * and cloning a recording. The fixture connects a workflow to a temporary folder, an in-memory
 * vault, a scripted file dialog and a simulated MiniMax account whose address and key are written
 * to config.json. A clone passes through consent, the dialog, checks of the recording and key, the
 * upload and the clone request, and its record is kept in clones.json. The tests stop it at each
 * of these stages and check what was stored, what the provider was asked and whether another clone
 * can start. The catalogue merges the built-in voices, the refreshed file and the active clones.
 */
#include "parlox/voice/workflow.hpp"

#include "parlox/config/app_config.hpp"
#include "parlox/voice/minimax.hpp"

#include "support/memory_keys.hpp"
#include "support/scripted_file_picker.hpp"
#include "support/test_folder.hpp"
#include "support/wav_bytes.hpp"

#include "parlox/mockcloud/minimax.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/voices/clone_store.hpp"
#include "support/run_task.hpp"

#include "support/error_of.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace parlox::voice {
namespace {

using parlox::test::error_of;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using mockcloud::MiniMaxAccountFault;
using test::eventually;
using voices::CloneStatus;

// Has to equal the version of the current consent statement, or every clone here would be refused
// before the dialog.
constexpr std::string_view consent = "2026-11-23";
constexpr std::string_view upload_path = "/v1/files/upload";
constexpr std::string_view clone_path = "/v1/voice_clone";
constexpr std::string_view list_path = "/v1/get_voice";

using parlox::test::read_text;
using parlox::test::write_text;

class WorkflowTest : public testing::Test {
protected:
    void SetUp() override { write_config(m_simulator.url()); }

    // The speech entry is the only credential written; cloning works with it because a purpose
    // without a key of its own falls back to the other one.
    void write_config(const std::string& endpoint) {
        Json config{
            {"credentials",
             {{"minimax-speech", {{"apiKey", m_simulator.api_key()}, {"endpoint", endpoint}}}}}};
        write_text(m_root / "config.json", config.dump());
    }

    // Each call destroys the previous workflow and builds a new one, so a reference from an
    // earlier call must not be used after it. Tests that need one workflow across several commands
    // keep the first reference.
    VoiceWorkflow& workflow(VoiceWorkflowOptions options = {}) {
        m_workflow.emplace(m_folder, m_keys, m_picker, std::move(options));
        m_workflow->set_config_path(m_root / "config.json");
        return *m_workflow;
    }

    // A recording of the given shape in the test's folder.
    fs::path recording(std::string_view name, parlox::test::WavShape shape = {}) {
        auto path = m_root / name;
        parlox::test::write_file(path, parlox::test::make_wav(shape));
        return path;
    }

    // Blocks until the command has ended. Tests that must act while it runs spawn voice_clone()
    // themselves.
    Result<Json> clone(VoiceWorkflow& flow, std::string version = std::string(consent)) {
        return block_on(m_runtime, flow.voice_clone(std::move(version)));
    }

    std::vector<voices::CloneRecord> records() const {
        // Reads the records through a store of its own, so the tests see what is on disk and not
        // what the workflow holds in memory.
        auto loaded = voices::CloneStore(m_folder).try_load();
        EXPECT_TRUE(loaded.has_value()) << loaded.error();
        return loaded.value_or(std::vector<voices::CloneRecord>{});
    }

    // Counts uploads and clone requests; listing the account's voices is left out.
    std::size_t provider_calls() {
        return m_simulator.account().requests(upload_path).size() +
               m_simulator.account().requests(clone_path).size();
    }

    parlox::test::TestFolder m_temp;
    fs::path m_root = m_temp.path();
    // Only the path: the folder is not created here, so a test can check that a command made
    // nothing, and one that puts files there creates it first.
    fs::path m_folder = m_root / "com.parlox.app";
    mockcloud::MiniMaxSimulator m_simulator;
    parlox::test::MemoryKeys m_keys;
    parlox::test::ScriptedFilePicker m_picker;
    std::optional<VoiceWorkflow> m_workflow;
    // Last, so its tasks have ended before anything they use goes.
    Runtime m_runtime{2};
};

TEST_F(WorkflowTest, TheCatalogueStartsWithTheFourBuiltinVoicesInIdOrder) {
    auto catalog = workflow().voice_catalog();
    ASSERT_TRUE(catalog.has_value()) << catalog.error();
    EXPECT_EQ(catalog->dump(), R"([{"id":"minimax:female-chengshu","name":"成熟女声"},)"
                               R"({"id":"minimax:male-qn-qingse","name":"青涩青年"},)"
                               R"({"id":"minimax:presenter_female","name":"女主持人"},)"
                               R"({"id":"minimax:presenter_male","name":"男主持人"}])");
    // Reading the catalogue must not create the application's folder.
    EXPECT_FALSE(fs::exists(m_folder));
}

TEST_F(WorkflowTest, BuiltinVoicesOverrideTheFileAndActiveClonesOverrideBoth) {
    fs::create_directories(m_folder);
    // One entry clashes with a built-in voice, one with an active clone, and one has an ID that
    // Voice::make() would refuse. The first two lose their names to the built-in voice and the
    // clone; the third is kept.
    write_text(m_folder / "voice-catalog.json",
               R"([{"id":"minimax:male-qn-qingse","name":"Other"},)"
               R"({"id":"minimax:parlox-1","name":"from the file"},)"
               R"({"id":"bogus id!","name":"taken as it is"}])");
    auto active = voices::CloneRecord::pending("parlox-1", "2026-11-23", 1, "ff",
                                               voices::CloneMode::Stability);
    active.status = CloneStatus::Active;
    active.name = "My clone";
    auto failed = voices::CloneRecord::pending("parlox-2", "2026-11-23", 1, "ee",
                                               voices::CloneMode::Stability);
    // A failed clone has no voice to offer, so parlox-2 must be absent from the result.
    failed.status = CloneStatus::Failed;
    ASSERT_TRUE(voices::CloneStore(m_folder).save({active, failed}).has_value());

    auto catalog = local_catalog(m_folder);
    ASSERT_TRUE(catalog.has_value()) << catalog.error();
    // Six voices: the four built-in ones, the odd entry from the file and the active clone. They
    // are in ID order, which puts "bogus id!" ahead of everything that starts with "minimax:".
    std::vector<Voice> expected{
        {"bogus id!", "taken as it is"},          {"minimax:female-chengshu", "成熟女声"},
        {"minimax:male-qn-qingse", "青涩青年"},   {"minimax:parlox-1", "My clone"},
        {"minimax:presenter_female", "女主持人"}, {"minimax:presenter_male", "男主持人"},
    };
    EXPECT_EQ(*catalog, expected);
}

TEST_F(WorkflowTest, ADamagedCatalogueOrCloneListIsReported) {
    fs::create_directories(m_folder);
    write_text(m_folder / "voice-catalog.json", "[{");
    EXPECT_FALSE(workflow().voice_catalog().has_value());

    // The catalogue is made readable again, so the next error can only come from the clone
    // records.
    write_text(m_folder / "voice-catalog.json", "[]");
    write_text(m_folder / "clones.json", "{");
    EXPECT_TRUE(error_of(workflow().voice_catalog()).starts_with("克隆记录损坏："));
}

// Nothing in the folder may hold a command: a FIFO or a device is refused at once, with the
// reason.
TEST_F(WorkflowTest, ACatalogueThatIsNoRegularFileIsRefusedAtOnce) {
    fs::create_directories(m_folder);
    // Nothing writes to this FIFO, so a plain blocking open for reading would never return.
    ASSERT_EQ(::mkfifo((m_folder / "voice-catalog.json").c_str(), 0600), 0);
    EXPECT_EQ(error_of(workflow().voice_catalog()), "不是普通文件");

    fs::remove(m_folder / "voice-catalog.json");
    // A read to the end of this device would never finish, so the kind of file has to be checked
    // before its contents are read.
    fs::create_symlink("/dev/zero", m_folder / "voice-catalog.json");
    EXPECT_EQ(error_of(workflow().voice_catalog()), "不是普通文件");
}

TEST_F(WorkflowTest, CommandsNeedTheConfigurationPath) {
    // Built directly, because workflow() would set the configuration path this test leaves out.
    VoiceWorkflow flow(m_folder, m_keys, m_picker);
    auto refreshed = block_on(m_runtime, flow.voice_refresh());
    EXPECT_EQ(error_of(refreshed), "音色设置尚未初始化");

    // A valid recording is ready, so the missing path is the only reason for the clone to fail.
    m_picker.choose(recording("sample.wav"));
    EXPECT_EQ(error_of(clone(flow)), "音色设置尚未初始化");
    EXPECT_FALSE(fs::exists(m_folder / "clones.json"));
    EXPECT_EQ(provider_calls(), 0u);
}

TEST_F(WorkflowTest, RefreshReplacesTheCatalogueWithTheAccountsVoices) {
    // The speech key is tried first for a refresh.
    m_keys.entries.emplace("ZMV/tts/minimax/api_key", m_simulator.api_key());
    // Does not match the simulator's key, so a refresh that used the clone key would not get the
    // list.
    m_keys.entries.emplace("ZMV/tts/minimax-clone/api_key", "wrong-key");
    auto refreshed = block_on(m_runtime, workflow().voice_refresh());
    ASSERT_TRUE(refreshed.has_value()) << refreshed.error();
    // The file holds just the account's own voices in the order the provider gave them; merging
    // with the built-in ones and sorting happen when the catalogue is read.
    EXPECT_EQ(read_text(m_folder / "voice-catalog.json"),
              R"([{"id":"minimax:male-qn-qingse","name":"青涩青年音色"},)"
              R"({"id":"minimax:Chinese (Mandarin)_Warm_Girl","name":"温暖少女"},)"
              R"({"id":"minimax:English_Trustworthy_Man","name":"Trustworthy Man"}])");
    // The answer of a refresh equals what a new workflow reads back from the folder.
    EXPECT_EQ(*refreshed, workflow().voice_catalog().value_or(Json()));
    // Four built-in voices and three from the account make six, because "male-qn-qingse" is in
    // both.
    EXPECT_EQ(refreshed->size(), 6u);
    // Upper-case letters sort first, so the order is Chinese, English, female-chengshu and then
    // this voice at index 3. It carries the built-in name, not the account's.
    EXPECT_EQ((*refreshed)[3], (Json{{"id", "minimax:male-qn-qingse"}, {"name", "青涩青年"}}));
    EXPECT_TRUE(m_simulator.account().problems().empty());
}

TEST_F(WorkflowTest, AFailedRefreshLeavesTheCatalogueAsItWas) {
    fs::create_directories(m_folder);
    write_text(m_folder / "voice-catalog.json", R"([{"id":"minimax:old","name":"Old"}])");
    m_simulator.account().fail_next(list_path, MiniMaxAccountFault::status_code(1004, "x"));
    auto refreshed = block_on(m_runtime, workflow().voice_refresh());
    EXPECT_EQ(
        error_of(refreshed),
        "MiniMax 错误 1004：鉴权失败：Key 无效，或域名与账号区域不匹配（国内 Key 不能打海外域名）");
    // The old file must survive byte for byte, so it may be replaced only once a good list has
    // arrived.
    EXPECT_EQ(read_text(m_folder / "voice-catalog.json"), R"([{"id":"minimax:old","name":"Old"}])");
}

TEST_F(WorkflowTest, ARefreshGivesUpAtItsTimeLimit) {
    m_simulator.account().fail_next(list_path, MiniMaxAccountFault::slow(10s));
    // The provider is made to wait 10 s, far beyond the 200 ms allowed, so it is the limit that
    // ends the command.
    auto refreshed = block_on(m_runtime, workflow({.refresh_limit = 200ms}).voice_refresh());
    EXPECT_EQ(error_of(refreshed), "刷新 MiniMax 音色超时");
    EXPECT_FALSE(fs::exists(m_folder / "voice-catalog.json"));
}

TEST_F(WorkflowTest, RefreshesOverTls) {
    mockcloud::TestCertificates certificates;
    mockcloud::MiniMaxSimulator secure({}, &certificates);
    ASSERT_TRUE(secure.url().starts_with("wss://"));
    write_config(secure.url());
    auto refreshed =
        block_on(m_runtime, workflow({.ca_file = certificates.ca_file()}).voice_refresh());
    ASSERT_TRUE(refreshed.has_value()) << refreshed.error();
    // Counted on the second simulator, which shows that the rewritten endpoint was used and not
    // the fixture's plain one.
    EXPECT_EQ(secure.account().requests(list_path).size(), 1u);
}

TEST_F(WorkflowTest, SaveKeyStoresTheTrimmedKeyUnderThePurposesAccount) {
    auto& flow = workflow();
    auto saved = flow.voice_save_key("  sk-speech\t", Purpose::Speech);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_TRUE(saved->is_null());
    // 4096 characters is the longest key accepted; the list below has one of 4097 that is refused.
    ASSERT_TRUE(flow.voice_save_key(std::string(4096, 'k'), Purpose::Clone).has_value());
    EXPECT_EQ(m_keys.entries, (std::map<std::string, std::string, std::less<>>{
                                  {"ZMV/tts/minimax/api_key", "sk-speech"},
                                  {"ZMV/tts/minimax-clone/api_key", std::string(4096, 'k')}}));

    // Also refused: a blank inside the key, characters outside ASCII, blank or empty input, and
    // the control character 0x7f. Only blanks at the ends are trimmed away.
    for (auto bad : {std::string("sk inner"), std::string("sk-密钥"), std::string("   "),
                     std::string(), std::string(4097, 'k'), std::string("sk\x7f")})
        EXPECT_EQ(error_of(flow.voice_save_key(bad, Purpose::Clone)),
                  "请输入有效的 MiniMax API Key")
            << bad;

    // Set after the refusals above, which never got as far as the vault; this valid key does and
    // brings back the vault's failure.
    m_keys.broken = "密钥环已锁定，请先解锁";
    EXPECT_EQ(error_of(flow.voice_save_key("sk", Purpose::Speech)),
              "凭据库访问失败：密钥环已锁定，请先解锁");
}

TEST_F(WorkflowTest, ConsentAnswersTheCurrentStatement) {
    auto statement = VoiceWorkflow::voice_consent();
    EXPECT_EQ(statement["version"], "2026-11-23");
    EXPECT_EQ(statement["text"], std::string(voices::ConsentStatement::current().chinese));
}

TEST_F(WorkflowTest, ACloneGoesActiveAndJoinsTheCatalogue) {
    auto& flow = workflow();
    auto sample = recording("我的录音.wav");
    m_picker.choose(sample);
    auto cloned = clone(flow);
    ASSERT_TRUE(cloned.has_value()) << cloned.error();

    auto id = (*cloned)["id"].get<std::string>();
    // The ID is made up for each clone: a fixed start and 32 lower-case hexadecimal digits, with
    // the catalogue's prefix in front.
    EXPECT_TRUE(std::regex_match(id, std::regex("minimax:parlox-[0-9a-f]{32}"))) << id;
    EXPECT_EQ((*cloned)["name"], "我的录音");
    auto stored = records();
    ASSERT_EQ(stored.size(), 1u);
    // Records keep the provider's bare ID, while the answer and the catalogue add "minimax:".
    EXPECT_EQ("minimax:" + stored[0].voice_id, id);
    EXPECT_EQ(stored[0].status, CloneStatus::Active);
    EXPECT_EQ(stored[0].name, "我的录音");
    EXPECT_EQ(stored[0].consent_version, consent);
    EXPECT_EQ(stored[0].mode, voices::CloneMode::Stability);
    // The fingerprint of the sample is what allows the same recording to be recognised later.
    EXPECT_EQ(stored[0].sample_sha256, voices::sample_fingerprint(sample).value_or(""));
    EXPECT_GT(stored[0].created_at, 0);

    auto uploads = m_simulator.account().uploads();
    ASSERT_EQ(uploads.size(), 1u);
    auto sent = parlox::test::make_wav({});
    EXPECT_EQ(uploads[0].bytes, std::string(sent.begin(), sent.end()));
    // The provider gets this fixed name although the file chosen was "我的录音.wav"; the local name is
    // used only for the voice's display name.
    EXPECT_EQ(uploads[0].file_name, "sample.wav");
    EXPECT_EQ(uploads[0].content_type, "audio/wav");
    auto request = Json::parse(m_simulator.account().requests(clone_path).at(0).body);
    EXPECT_EQ(request["voice_id"], stored[0].voice_id);
    // The clone request refers to the recording by the ID its upload returned, so the upload has
    // to be answered first.
    EXPECT_EQ(request["file_id"], uploads[0].file_id);
    EXPECT_TRUE(m_simulator.account().problems().empty());

    auto catalog = flow.voice_catalog();
    ASSERT_TRUE(catalog.has_value());
    EXPECT_NE(std::ranges::find(*catalog, *cloned), catalog->end());
    // The lock file stays on disk after a clone. It is the lock held on it that keeps others out,
    // not its existence.
    EXPECT_TRUE(fs::exists(m_folder / "voice-clone.lock"));
    EXPECT_EQ(flow.voice_clone_progress(), (Json{{"step", "idle"}}));
}

TEST_F(WorkflowTest, CloningTheSameRecordingAgainAsksTheProviderNothing) {
    auto& flow = workflow();
    auto sample = recording("sample.wav");
    m_picker.choose(sample);
    auto first = clone(flow);
    ASSERT_TRUE(first.has_value()) << first.error();
    // Remembers the count after the first clone, so that the second can be shown to add nothing.
    auto calls = provider_calls();

    m_picker.choose(sample);
    auto again = clone(flow);
    ASSERT_TRUE(again.has_value()) << again.error();
    // The dialog was used again, but the answer comes from the stored record, with the same ID and
    // name.
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(provider_calls(), calls);
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(WorkflowTest, AFailedCloneKeepsItsVoiceIdForTheRetry) {
    struct Case {
        const char* what;
        std::string_view path;
        MiniMaxAccountFault fault;
        std::string error;
    };
    const Case cases[] = {
        {"no clone permission", clone_path, MiniMaxAccountFault::status_code(2038, "no"),
         "MiniMax 错误 2038：**账号没有克隆权限**：需先在开放平台完成实名认证"},
        {"recording refused", clone_path,
         MiniMaxAccountFault::of(MiniMaxAccountFault::Kind::Sensitive), "MiniMax 未通过录音审核"},
        {"upload without id", upload_path,
         MiniMaxAccountFault::of(MiniMaxAccountFault::Kind::MissingFileId),
         "上传成功但响应里没有 file_id"},
    };
    auto& flow = workflow();
    // Gives every case a different recording. With the same bytes the second case would find the
    // first one's active clone and never reach the provider.
    std::uint8_t fill = 1;
    for (const auto& c : cases) {
        auto sample = recording("sample.wav", {.fill = fill++});
        // The fault applies to the next request on that path only, so the retry below meets a
        // provider that works.
        m_simulator.account().fail_next(c.path, c.fault);
        m_picker.choose(sample);
        EXPECT_EQ(error_of(clone(flow)), c.error) << c.what;
        auto failed = records().back();
        EXPECT_EQ(failed.status, CloneStatus::Failed) << c.what;
        // The record keeps the same text the user was shown.
        EXPECT_EQ(failed.failure_reason, c.error) << c.what;

        m_picker.choose(sample);
        auto retried = clone(flow);
        ASSERT_TRUE(retried.has_value()) << c.what << ": " << retried.error();
        // The retry continues the failed record under its old voice ID instead of making up a new
        // one.
        EXPECT_EQ((*retried)["id"], "minimax:" + failed.voice_id) << c.what;
        EXPECT_EQ(records().back().status, CloneStatus::Active) << c.what;
        EXPECT_EQ(records().back().voice_id, failed.voice_id) << c.what;
    }
    // Three cases with two attempts each leave three records: each retry updated its own record.
    EXPECT_EQ(records().size(), std::size(cases));
}

TEST_F(WorkflowTest, ACloneGivesUpAtItsTimeLimitAndRecordsTheFailure) {
    m_simulator.account().fail_next(upload_path, MiniMaxAccountFault::slow(10s));
    m_picker.choose(recording("sample.wav"));
    // 300 ms against an upload delayed by 10 s. The message asks the user to refresh because,
    // after a timeout, the provider may or may not have made the voice.
    EXPECT_EQ(error_of(clone(workflow({.clone_limit = 300ms}))),
              "MiniMax 克隆响应超时，请刷新音色库确认结果");
    ASSERT_EQ(records().size(), 1u);
    // The time limit must not leave the record pending: it is marked as failed with the same
    // reason.
    EXPECT_EQ(records()[0].status, CloneStatus::Failed);
    EXPECT_EQ(records()[0].failure_reason, "MiniMax 克隆响应超时，请刷新音色库确认结果");
}

TEST_F(WorkflowTest, ARecordingRefusedBeforeTheProviderLeavesNoTrace) {
    struct Case {
        const char* what;
        parlox::test::WavShape shape;
        std::string error;
    };
    // These problems are found locally: a recording under ten seconds, one that holds less audio
    // than its header promises, and a missing key.
    const Case cases[] = {
        {"too short", {.frames = 9'990}, "录音时长须为 10 秒至 5 分钟"},
        {"truncated", {.present = 100}, "WAV 音频数据不完整"},
        {"no clone key", {}, "请先保存 MiniMax 按量付费 API Key"},
    };
    for (const auto& c : cases) {
        // Removes the fixture's key. This lasts for the rest of the test, so the case has to stay
        // last.
        if (c.error.starts_with("请先保存"))
            write_text(m_root / "config.json", "{}");
        m_picker.choose(recording("sample.wav", c.shape));
        EXPECT_EQ(error_of(clone(workflow())), c.error) << c.what;
        // No file at all means that the record is first written after these checks, so a refused
        // recording does not count as a failed clone.
        EXPECT_FALSE(fs::exists(m_folder / "clones.json")) << c.what;
    }
    EXPECT_EQ(provider_calls(), 0u);
}

TEST_F(WorkflowTest, ConsentIsCheckedBeforeTheDialogOpens) {
    EXPECT_EQ(error_of(clone(workflow(), "2026-11-22")),
              "授权声明版本不匹配：提交的是 2026-11-22，当前需要 2026-11-23。请重新勾选最新声明。");
    // A version mismatch has to stop the command before the user is asked to pick a file.
    EXPECT_EQ(m_picker.opened(), 0u);
}

TEST_F(WorkflowTest, TheGateIsFreeAgainAfterACancelOrADialogError) {
    auto& flow = workflow();
    m_picker.cancel();
    auto cancelled = clone(flow);
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
    // Cancelling is not an error: the command succeeds with null.
    EXPECT_TRUE(cancelled->is_null());

    m_picker.fail("对话框打不开");
    EXPECT_EQ(error_of(clone(flow)), "对话框打不开");

    m_picker.choose(recording("sample.wav"));
    EXPECT_TRUE(clone(flow).has_value());
    // All three attempts reached the dialog, so neither the cancel nor the error kept the next one
    // out.
    EXPECT_EQ(m_picker.opened(), 3u);
}

TEST_F(WorkflowTest, ASecondCloneWhileTheDialogIsOpenIsRefused) {
    auto& flow = workflow();
    auto release = m_picker.hold();
    auto first = spawn(m_runtime, flow.voice_clone(std::string(consent)));
    // The second clone may start only once the first one is known to be inside the dialog;
    // otherwise either of them could take the gate.
    ASSERT_TRUE(eventually([&] { return m_picker.is_open(); }));
    EXPECT_EQ(flow.voice_clone_progress(), (Json{{"step", "choosing"}}));

    EXPECT_EQ(error_of(clone(flow)), "正在选择或克隆录音");
    // The refused command must not open a dialog of its own.
    EXPECT_EQ(m_picker.opened(), 1u);

    release.set();
    first.wait();
    auto answer = first.take_result();
    ASSERT_TRUE(answer && answer->has_value());
    // No file was chosen for the held dialog, so letting it go counts as a cancel and gives null.
    EXPECT_TRUE((*answer)->is_null());
    EXPECT_EQ(flow.voice_clone_progress(), (Json{{"step", "idle"}}));
}

TEST_F(WorkflowTest, AnAbandonedCloneCommandReleasesTheGate) {
    auto& flow = workflow();
    // What hold() returns is dropped, so nothing lets the dialog go and only the abort can end the
    // command.
    m_picker.hold();
    auto abandoned = spawn(m_runtime, flow.voice_clone(std::string(consent)));
    ASSERT_TRUE(eventually([&] { return m_picker.is_open(); }));
    abandoned.abort();
    // abort() only asks for the end; the checks below are valid once the task has really gone.
    abandoned.wait();
    EXPECT_FALSE(m_picker.is_open());
    // An aborted command runs none of its remaining steps, so the gate and the progress have to be
    // reset by cleanup that happens as the task is destroyed.
    EXPECT_EQ(flow.voice_clone_progress(), (Json{{"step", "idle"}}));

    m_picker.cancel();
    EXPECT_TRUE(clone(flow).has_value());
}

TEST_F(WorkflowTest, ReportsEachStepOfAClone) {
    auto& flow = workflow();
    // The delays keep "uploading" and "cloning" in place long enough for polling to see them.
    // Without them a step could come and go between two polls.
    m_simulator.account().fail_next(upload_path, MiniMaxAccountFault::slow(300ms));
    m_simulator.account().fail_next(clone_path, MiniMaxAccountFault::slow(300ms));
    // Keeps the dialog open even though a file is set on the next line, so that "choosing" can be
    // observed before it is released.
    auto release = m_picker.hold();
    m_picker.choose(recording("sample.wav"));
    auto running = spawn(m_runtime, flow.voice_clone(std::string(consent)));
    auto step_becomes = [&](std::string_view step) {
        return eventually([&] { return flow.voice_clone_progress()["step"] == step; });
    };
    EXPECT_TRUE(step_becomes("choosing"));
    release.set();
    EXPECT_TRUE(step_becomes("uploading"));
    EXPECT_TRUE(step_becomes("cloning"));
    running.wait();
    auto answer = running.take_result();
    ASSERT_TRUE(answer && answer->has_value()) << (answer ? answer->error() : "no answer");
    EXPECT_EQ(flow.voice_clone_progress()["step"], "idle");
}

// Holds "voice-clone.lock" from a child process until the object goes.
class LockingProcess {
public:
    // Returns once the child has tried to take the lock, so locked() is settled from then on and
    // the test needs no waiting.
    explicit LockingProcess(const fs::path& lock_file) {
        // Two pipes, one for each direction: `ready` tells the parent how locking went, and
        // m_release tells the child when to leave.
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_release) != 0)
            throw std::runtime_error("pipe failed");
        m_child = ::fork();
        // The test process has other threads, and only the forking one exists in the child. It
        // therefore keeps to plain system calls and leaves with _exit(), which runs no destructors
        // or exit handlers of the copied process.
        if (m_child == 0) {
            int fd = ::open(lock_file.c_str(), O_WRONLY | O_CREAT, 0666);
            // An answer is sent on failure too; without it the parent would block in its read.
            char byte = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(m_release[0], &byte, 1);
            ::_exit(0);
        }
        char byte = 0;
        m_locked = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    // The byte wakes the child, whose exit drops the lock. Waiting for the child makes sure the
    // lock is free, and no zombie remains, when the destructor returns.
    ~LockingProcess() {
        (void)!::write(m_release[1], "x", 1);
        ::waitpid(m_child, nullptr, 0);
        ::close(m_release[0]);
        ::close(m_release[1]);
    }
    bool locked() const { return m_locked; }

private:
    pid_t m_child = -1;
    int m_release[2] = {-1, -1};
    bool m_locked = false;
};

TEST_F(WorkflowTest, AnotherProcessCloningMakesThisOneWait) {
    auto& flow = workflow();
    fs::create_directories(m_folder);
    auto sample = recording("sample.wav");
    {
        // The inner block sets how long the lock lasts: at its end the child is gone and the clone
        // after it can succeed.
        LockingProcess other(m_folder / "voice-clone.lock");
        ASSERT_TRUE(other.locked());
        m_picker.choose(sample);
        EXPECT_EQ(error_of(clone(flow)), "另一个窗口正在克隆录音，请稍后重试");
        // The clone was turned away before it wrote a record, so the later attempt starts afresh.
        EXPECT_FALSE(fs::exists(m_folder / "clones.json"));
    }
    m_picker.choose(sample);
    EXPECT_TRUE(clone(flow).has_value());
}

// The lock is taken on the file itself: a link is not followed (nothing is made where it
// points) and a FIFO does not block the clone.
TEST_F(WorkflowTest, ALockFileThatIsNoRegularFileRefusesTheClone) {
    auto& flow = workflow();
    fs::create_directories(m_folder);
    auto lock = m_folder / "voice-clone.lock";
    auto sample = recording("sample.wav");

    // The link's target does not exist. Opening it with creation allowed and following the link
    // would make "elsewhere.lock", which is what the check below rules out.
    fs::create_symlink(m_root / "elsewhere.lock", lock);
    m_picker.choose(sample);
    EXPECT_EQ(error_of(clone(flow)), "不是普通文件");
    EXPECT_FALSE(fs::exists(m_root / "elsewhere.lock"));

    fs::remove(lock);
    // Opening a FIFO normally waits for the other end, so a clone that did not guard against it
    // would hang here instead of failing.
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    m_picker.choose(sample);
    EXPECT_EQ(error_of(clone(flow)), "不是普通文件");

    EXPECT_FALSE(fs::exists(m_folder / "clones.json"));
    EXPECT_EQ(provider_calls(), 0u);
}

TEST_F(WorkflowTest, SpeechSessionSpeaksWithTheChosenVoice) {
    auto config = AppConfig::load(m_root / "config.json");
    ASSERT_TRUE(config.has_value()) << config.error();
    // The session is asked for with the prefixed ID, while the sentence below uses the bare one
    // the provider knows.
    auto session = speech_session(*config, m_keys, "minimax:parlox-0123", "en");
    ASSERT_TRUE(session.has_value()) << session.error();
    // The session is passed as a parameter and not captured: parameters are copied into the
    // coroutine, whereas captures live in the lambda object, which is a temporary here. EXPECT is
    // used inside because ASSERT contains a plain return, which a coroutine cannot have.
    auto final_seen = test::run_task([](tts::TtsSession* s) -> Task<bool> {
        auto connected = co_await s->connect();
        EXPECT_TRUE(connected.has_value()) << connected.error();
        auto sent = co_await s->synthesize(tts::TtsConfig::sentence("Hello", "parlox-0123", "en"));
        EXPECT_TRUE(sent.has_value()) << sent.error();
        // At most 2000 polls with 5 ms between them, about ten seconds. An error ends the loop
        // early, and a result without a chunk means that nothing has arrived yet.
        for (int polls = 0; polls < 2000; ++polls) {
            auto chunk = co_await s->next_chunk();
            if (!chunk)
                break;
            if (*chunk && (*chunk)->is_final) {
                // The session is finished on both ways out, whether or not the final chunk was
                // seen.
                co_await s->finish();
                co_return true;
            }
            co_await sleep_for(5ms);
        }
        co_await s->finish();
        co_return false;
    }(session->get()));
    EXPECT_TRUE(final_seen);
    ASSERT_EQ(m_simulator.tasks().size(), 1u);
    auto start = Json::parse(m_simulator.tasks()[0].task_start);
    // The provider must receive the bare voice ID, without the "minimax:" prefix of the catalogue.
    EXPECT_EQ(start["voice_setting"]["voice_id"], "parlox-0123");
    EXPECT_TRUE(m_simulator.problems().empty());
}

} // namespace
} // namespace parlox::voice
