/*
 * Exercises the VoiceManager HTTP client, which lists, uploads and clones voices, against a
 * simulated MiniMax account. Tests queue a fault for a path with fail_next, make a call, then
 * compare the error text and the number of requests that arrived. Passing the same address twice
 * gives the client a second host to try, so the request count shows whether it moved on or
 * stopped. Cloning depends on order, since it needs the file id that an earlier upload returned.
 */
#include "parlox/voices/voice_manager.hpp"

#include "parlox/mockcloud/minimax.hpp"
#include "support/run_task.hpp"

#include "support/error_of.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parlox::voices {
namespace {

using parlox::test::error_of;

using namespace std::chrono_literals;
using Json = nlohmann::json;
using mockcloud::MiniMaxAccountFault;
using test::run_task;

constexpr std::string_view list_path = "/v1/get_voice";

std::string refused_url() {
    // Nothing listens on this port, so a request to it fails while connecting and never shows in
    // the simulator's request count.
    return "http://127.0.0.1:" + std::to_string(mockcloud::unused_port());
}

std::string host_of(const std::string& url) {
    return url.substr(url.find("//") + 2);
}

class VoiceManagerTest : public testing::Test {
protected:
    VoiceManager manager(std::vector<std::string> base_urls) {
        // Each call makes a fresh client. Tests may use it as a temporary, since it lives until
        // the end of the full expression and run_task has returned by then.
        return VoiceManager(m_simulator.api_key(), std::move(base_urls));
    }

    mockcloud::MiniMaxSimulator m_simulator;
    // Refers to a part of the simulator, so it must stay declared after it: members are
    // initialized in the order of their declaration.
    mockcloud::MiniMaxAccount& m_account = m_simulator.account();
};

TEST_F(VoiceManagerTest, ListsTheAccountsVoices) {
    auto voices = run_task(manager({m_simulator.account_url()}).list_voices());
    ASSERT_TRUE(voices.has_value()) << voices.error();
    ASSERT_EQ(voices->size(), 3u);
    EXPECT_EQ((*voices)[0].voice_id, "male-qn-qingse");
    EXPECT_EQ((*voices)[0].name, "青涩青年音色");
    EXPECT_EQ((*voices)[0].voice_type, "system");

    auto seen = m_account.requests(list_path);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers.get("Content-Type"), "application/json");
    EXPECT_TRUE(m_account.problems().empty());
}

TEST_F(VoiceManagerTest, MovesToTheNextHostOnlyWhenOneCannotAnswer) {
    // A refused host is passed over.
    auto listed = run_task(manager({refused_url(), m_simulator.account_url()}).list_voices());
    ASSERT_TRUE(listed.has_value()) << listed.error();

    // When every host fails, the last one's error is the answer.
    auto first = refused_url();
    auto last = refused_url();
    auto failed = run_task(manager({first, last}).list_voices());
    ASSERT_FALSE(failed.has_value());
    // The message must begin with the second host, which shows that the first host's failure was
    // replaced and not kept.
    EXPECT_TRUE(failed.error().starts_with(host_of(last) + " 连接失败：")) << failed.error();

    // A well-formed 5xx is passed over too, with its status and the start of its body.
    std::string long_body =
        R"({"base_resp":{"status_code":0},"detail":")" + std::string(200, 'x') + R"("})";
    // One fault is queued for each of the two host entries, which are the same simulator, so both
    // attempts get the 503. The body is valid JSON with a base_resp, and that separates this case
    // from the gateway page in the next test, which ends the request.
    m_account.fail_next(list_path, MiniMaxAccountFault::http(503, long_body));
    m_account.fail_next(list_path, MiniMaxAccountFault::http(503, long_body));
    auto unavailable =
        run_task(manager({m_simulator.account_url(), m_simulator.account_url()}).list_voices());
    // The body is 243 bytes long and the error quotes only the first 150: the 41 bytes before the
    // detail text and 109 of its 200 letters.
    EXPECT_EQ(error_of(unavailable), host_of(m_simulator.account_url()) +
                                         " HTTP 503 Service Unavailable：" +
                                         long_body.substr(0, 150));
    // One request from the successful listing and two from the failed one; the refused addresses
    // add none.
    EXPECT_EQ(m_account.requests(list_path).size(), 3u);
}

TEST_F(VoiceManagerTest, AMiniMaxErrorEndsTheRequestWithoutTryingAnotherHost) {
    struct Case {
        const char* what;
        MiniMaxAccountFault fault;
        std::string error;
    };
    // A known code such as 1002 gets a fixed explanation in place of the service's message, while
    // an unknown one keeps the message. A reply without a status code ends the request whatever
    // its HTTP status, 502 and 200 alike.
    const Case cases[] = {
        {"rate limit", MiniMaxAccountFault::status_code(1002, "rpm"),
         "MiniMax 错误 1002：触发 RPM 限流（每分钟请求数超限），稍后重试"},
        {"unknown code", MiniMaxAccountFault::status_code(9999, "boom"), "MiniMax 错误 9999：boom"},
        {"gateway page", MiniMaxAccountFault::http(502, "<html>Bad Gateway</html>"),
         "MiniMax 响应缺少状态码"},
        {"200 without base_resp", MiniMaxAccountFault::http(200, R"({"voices":[]})"),
         "MiniMax 响应缺少状态码"},
    };
    for (const auto& c : cases) {
        m_account.fail_next(list_path, c.fault);
        // Requests pile up over the cases, so each case counts from its own start. One more than
        // before proves that the second host entry was not used.
        auto before = m_account.requests(list_path).size();
        auto listed =
            run_task(manager({m_simulator.account_url(), m_simulator.account_url()}).list_voices());
        EXPECT_EQ(error_of(listed), c.error) << c.what;
        EXPECT_EQ(m_account.requests(list_path).size(), before + 1) << c.what;
    }
}

TEST_F(VoiceManagerTest, AnUnreadableBodyEndsTheRequest) {
    auto host = host_of(m_simulator.account_url());
    // Only one fault is queued, so a second attempt would reach a working service and succeed; the
    // error shows that a reply cut short is not retried elsewhere.
    m_account.fail_next(list_path, MiniMaxAccountFault::of(MiniMaxAccountFault::Kind::CutBody));
    auto listed =
        run_task(manager({m_simulator.account_url(), m_simulator.account_url()}).list_voices());
    EXPECT_TRUE(error_of(listed).starts_with(host + " 读取响应失败：")) << error_of(listed);

    // The upload words it without the host.
    m_account.fail_next("/v1/files/upload",
                        MiniMaxAccountFault::of(MiniMaxAccountFault::Kind::CutBody));
    auto uploaded = run_task(manager({m_simulator.account_url()}).upload_sample({1, 2, 3}));
    EXPECT_TRUE(error_of(uploaded).starts_with("读取响应失败：")) << error_of(uploaded);
}

TEST_F(VoiceManagerTest, UploadsTheSampleAsAForm) {
    // The zero byte and the 255 show that the form carries raw bytes: nothing may stop at the zero
    // or change the encoding.
    std::vector<std::uint8_t> sample{'R', 'I', 'F', 'F', 0, 1, 2, 255};
    // The refused first host shows that an upload moves on to the next host just as a listing
    // does.
    auto file_id =
        run_task(manager({refused_url(), m_simulator.account_url()}).upload_sample(sample));
    ASSERT_TRUE(file_id.has_value()) << file_id.error();
    auto uploads = m_account.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].file_id, *file_id);
    EXPECT_EQ(uploads[0].bytes, std::string(sample.begin(), sample.end()));
    EXPECT_EQ(uploads[0].file_name, "sample.wav");
    EXPECT_EQ(uploads[0].content_type, "audio/wav");
    EXPECT_TRUE(m_account.problems().empty());

    // The service accepts this upload but leaves out the id. Without it the sample cannot be
    // cloned, so the call must fail.
    m_account.fail_next("/v1/files/upload",
                        MiniMaxAccountFault::of(MiniMaxAccountFault::Kind::MissingFileId));
    EXPECT_EQ(error_of(run_task(manager({m_simulator.account_url()}).upload_sample(sample))),
              "上传成功但响应里没有 file_id");
}

TEST_F(VoiceManagerTest, NeverSendsASampleOverTwentyMebibytes) {
    // One byte over the limit is refused before anything is sent. The size is shown in whole
    // megabytes, so both numbers in the message read 20.
    auto too_big = run_task(manager({m_simulator.account_url()})
                                .upload_sample(std::vector<std::uint8_t>(max_sample_bytes + 1)));
    EXPECT_EQ(error_of(too_big), "音频文件过大（20 MB），上限 20 MB");
    EXPECT_TRUE(m_account.requests("/v1/files/upload").empty());
}

TEST_F(VoiceManagerTest, ClonesAnUploadedSample) {
    // One client serves the upload, the clone and the listing, and the file id from the first call
    // feeds the second.
    auto client = manager({m_simulator.account_url()});
    auto file_id = run_task(client.upload_sample({1, 2, 3}));
    ASSERT_TRUE(file_id.has_value()) << file_id.error();
    auto cloned = run_task(client.clone_voice(CloneRequest::make("parlox-test", *file_id)));
    ASSERT_TRUE(cloned.has_value()) << cloned.error();
    EXPECT_EQ(cloned->voice_id, "parlox-test");
    EXPECT_EQ(cloned->demo_audio, "https://example.com/demo/parlox-test.mp3");
    // A new voice is added at the end of the account's list, so the last entry is checked here and
    // again through the client's own listing.
    EXPECT_EQ(m_account.voices().back().voice_id, "parlox-test");
    EXPECT_TRUE(m_account.problems().empty());

    auto listed = run_task(client.list_voices());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->back().voice_id, "parlox-test");
    EXPECT_TRUE(listed->back().is_cloned());

    m_account.fail_next("/v1/voice_clone",
                        MiniMaxAccountFault::of(MiniMaxAccountFault::Kind::Sensitive));
    // The file id is still the valid one, so the failure comes from the queued fault, which must
    // be reported as a rejected recording.
    EXPECT_EQ(error_of(run_task(client.clone_voice(CloneRequest::make("parlox-other", *file_id)))),
              "MiniMax 未通过录音审核");
}

TEST(VoiceManagerTls, TrustsTheGivenCertificateAuthority) {
    mockcloud::TestCertificates certificates;
    mockcloud::MiniMaxSimulator simulator({}, &certificates);
    // Makes sure the connection really uses TLS; over plain HTTP the certificate checks below
    // would prove nothing.
    ASSERT_TRUE(simulator.account_url().starts_with("https://"));
    VoiceManager trusting(simulator.api_key(), {simulator.account_url()}, certificates.ca_file());
    auto listed = run_task(trusting.list_voices());
    EXPECT_TRUE(listed.has_value()) << listed.error();

    // Same server and key but no certificate authority given, so the connection itself must fail.
    VoiceManager doubting(simulator.api_key(), {simulator.account_url()});
    EXPECT_TRUE(error_of(run_task(doubting.list_voices())).find("连接失败") != std::string::npos);
}

} // namespace
} // namespace parlox::voices
