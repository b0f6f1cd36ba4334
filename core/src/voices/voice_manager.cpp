/*
 * Talks to the MiniMax voice service: lists voices, uploads a sample and clones a voice from it.
 * The three calls share exchange, which moves to the next base address after a connection failure
 * and checks the status code inside the JSON body before handing the answer on. Cloning takes two
 * calls in order: upload_sample returns the file id that CloneRequest::make needs, and clone_voice
 * then sends the request. Failures come back as user-facing text in a Result.
 */
#include "parlox/voices/voice_manager.hpp"

#include "parlox/net/url.hpp"
#include "parlox/util/ascii.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/service_text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <functional>

namespace parlox::voices {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The order matters: when a VoiceManager is given no addresses, requests try these hosts from the
// first to the last.
constexpr std::array<std::string_view, 4> official_host_list{
    "api-bj.minimaxi.com",
    main_mainland_host,
    "api.minimax.chat",
    "api.minimax.io",
};

// upload_sample derives the MIME type from this name through guess_mime, so each upload is
// labelled audio/wav whatever its bytes are; a new extension here would change that label.
constexpr std::string_view sample_file_name = "sample.wav";
constexpr std::size_t body_excerpt_chars = 150;

std::vector<std::string> https_urls(const std::vector<std::string>& names) {
    std::vector<std::string> urls;
    for (const auto& name : names)
        urls.push_back("https://" + name);
    return urls;
}

std::vector<std::string> official_urls() {
    return https_urls(
        std::vector<std::string>(official_host_list.begin(), official_host_list.end()));
}

// How errors name a base address: its host (and port, when it has one of its own).
std::string host_of(const std::string& base_url) {
    auto url = Url::parse(base_url);
    // An address that does not parse is shown as it stands, so the error still names something.
    return url ? url->host_header() : base_url;
}

// Text that is not JSON reads as null, which then fails the status check.
Json parse_answer(std::string_view text) {
    auto parsed = parse_json(text);
    return parsed ? std::move(*parsed) : Json();
}

// Picks a display name: voice_name first, then a description that is a string, then the first
// entry of a description list, so ["warm", "low"] gives "warm". A voice_name that is present but
// empty still wins, and the result is then empty.
std::string describe_voice(const Json& element) {
    if (const auto* name = string_member(element, "voice_name"))
        return *name;
    const auto* description = find_member(element, "description");
    if (description == nullptr)
        return {};
    if (description->is_string())
        return description->get<std::string>();
    if (description->is_array() && !description->empty() && description->front().is_string())
        return description->front().get<std::string>();
    return {};
}

using RequestFor = std::function<HttpRequest(const std::string& base_url)>;

// One request to each base address in turn until one answers: an unreachable host or a
// non-2xx reply moves on (the last such error is the answer when all fail); an unreadable
// body or a MiniMax error code ends the request. `read_failure` words an unreadable body
// with the host as {0} and the reason as {1}.
Task<Result<Json>> exchange(HttpClient client, std::string api_key,
                            std::vector<std::string> base_urls, RequestFor request_for,
                            std::string read_failure) {
    // Stays empty if base_urls is empty, which would give an error without text; the VoiceManager
    // constructor avoids this by filling in the official addresses.
    std::string last_error;
    for (const auto& base : base_urls) {
        auto host = host_of(base);
        // The request is built anew for each address because sending it moves it away.
        auto request = request_for(base);
        request.headers.set("Authorization", "Bearer " + api_key);
        // What the service says may echo the key back.
        Secrets secrets{api_key};
        auto response = co_await client.request(std::move(request));
        if (!response) {
            last_error = fmt::format("{} 连接失败：{}", host, response.error());
            continue;
        }
        auto text = response->text();
        if (!text)
            co_return fail(fmt::format(fmt::runtime(read_failure), host, text.error()));
        auto answer = parse_answer(*text);
        // A 2xx reply alone does not mean success: the service reports its own errors in the body,
        // and one of those is final, so no other host is asked.
        if (auto status = check_base_resp(answer); !status)
            co_return fail(service_text(status.error(), secrets));
        if (!response->is_success()) {
            last_error =
                fmt::format("{} HTTP {}：{}", host, service_text(response->status_line(), secrets),
                            service_text(*text, secrets, body_excerpt_chars));
            continue;
        }
        co_return answer;
    }
    co_return fail(std::move(last_error));
}

Task<Result<Json>> post_json(HttpClient client, std::string api_key,
                             std::vector<std::string> base_urls, std::string path,
                             std::string body) {
    // The captures are references to this coroutine's own parameters. They stay valid because
    // exchange is awaited here, before the frame ends.
    auto request_for = [&path, &body](const std::string& base) {
        return HttpRequest::post_json(base + path, body);
    };
    co_return co_await exchange(std::move(client), std::move(api_key), std::move(base_urls),
                                request_for, "{0} 读取响应失败：{1}");
}

} // namespace

std::span<const std::string_view> official_hosts() {
    // The span points at a constant with static storage, so it stays valid for the whole run.
    return official_host_list;
}

bool VoiceInfo::is_cloned() const {
    // These are the types parse_voice_list gives by default to the groups of the same names.
    return voice_type == "voice_cloning" || voice_type == "voice_generation";
}

// These words are also stored in the clone records, so changing one makes saved files fail to
// load.
std::string_view to_string(CloneMode mode) {
    return mode == CloneMode::Similarity ? "similarity" : "stability";
}

std::optional<CloneMode> clone_mode_from_string(std::string_view text) {
    if (text == "similarity")
        return CloneMode::Similarity;
    if (text == "stability")
        return CloneMode::Stability;
    return std::nullopt;
}

// Sets a preview sentence, which makes body() send the model and text as well; clearing
// preview_text drops both.
CloneRequest CloneRequest::make(std::string voice_id, std::int64_t file_id) {
    CloneRequest request;
    request.voice_id = std::move(voice_id);
    request.preview_text = "Xin chào các bạn, đây là bản thử giọng nói.";
    request.model = "speech-2.6-hd";
    request.file_id = file_id;
    return request;
}

std::string CloneRequest::body() const {
    // nlohmann::json keeps object members sorted by key, which is the order wanted here.
    Json body{
        {"file_id", file_id},
        {"need_noise_reduction", need_noise_reduction},
        {"need_volume_normalization", need_volume_normalization},
        {"voice_id", voice_id},
    };
    // The model goes out only together with a text to speak. With a preview and no validation text
    // the members are file_id, model, need_noise_reduction, need_volume_normalization, text,
    // voice_id.
    if (!preview_text.empty()) {
        body["model"] = model;
        body["text"] = preview_text;
    }
    // accuracy has a meaning only beside the text it is measured against, so the two are sent or
    // left out as a pair.
    if (!text_validation.empty()) {
        body["accuracy"] = accuracy;
        body["text_validation"] = text_validation;
    }
    return compact_json(body);
}

VoiceManager VoiceManager::with_hosts(std::string api_key, std::vector<std::string> hosts) {
    return VoiceManager(std::move(api_key), https_urls(hosts));
}

// Expects full base URLs with their scheme, since request paths are appended directly. No
// addresses means the official list.
VoiceManager::VoiceManager(std::string api_key, std::vector<std::string> base_urls,
                           std::string ca_file)
    : m_api_key(std::move(api_key)),
      m_base_urls(base_urls.empty() ? official_urls() : std::move(base_urls)),
      m_client(HttpClientOptions{.extra_ca_file = std::move(ca_file)}) {}

Task<Result<std::vector<VoiceInfo>>> VoiceManager::list_voices() const {
    auto answer = co_await post_json(m_client, m_api_key, m_base_urls,
                                     std::string(list_voices_path), R"({"voice_type":"all"})");
    if (!answer)
        co_return fail(std::move(answer.error()));
    co_return parse_voice_list(*answer);
}

Task<Result<std::int64_t>> VoiceManager::upload_sample(std::vector<std::uint8_t> sample) const {
    // Checked before the form is built, so an oversized sample costs no network traffic. A sample
    // of exactly the maximum size passes.
    if (sample.size() > max_sample_bytes)
        co_return fail(fmt::format("音频文件过大（{} MB），上限 20 MB", sample.size() >> 20));
    MultipartForm form;
    form.add_text("purpose", "voice_clone");
    auto added = form.add_file("file", std::string(sample_file_name),
                               std::string(guess_mime(sample_file_name)), std::move(sample));
    if (!added)
        co_return fail("构造上传分片失败：" + added.error());

    // Captured by reference, so one form serves each host that is tried; it lives in this
    // coroutine's frame until exchange has finished.
    auto request_for = [&form](const std::string& base) {
        return HttpRequest::post_form(base + std::string(upload_path), form);
    };
    // The placeholders are numbered, so this wording can leave out the host, {0}, and use only the
    // reason.
    auto answer =
        co_await exchange(m_client, m_api_key, m_base_urls, request_for, "读取响应失败：{1}");
    if (!answer)
        co_return fail(std::move(answer.error()));
    const auto* file = find_member(*answer, "file");
    auto file_id = file ? int64_member(*file, "file_id") : std::nullopt;
    // A success code without a file_id is still a failure, as the clone request cannot be made
    // without the id.
    if (!file_id)
        co_return fail("上传成功但响应里没有 file_id");
    co_return *file_id;
}

Task<Result<CloneResult>> VoiceManager::clone_voice(CloneRequest request) const {
    auto answer = co_await post_json(m_client, m_api_key, m_base_urls, std::string(clone_path),
                                     request.body());
    if (!answer)
        co_return fail(std::move(answer.error()));
    // The service can answer with status code 0 and still flag the recording. The member is
    // optional: when it is absent the comparison with true is false and the clone counts as
    // accepted.
    if (bool_member(*answer, "input_sensitive") == true)
        co_return fail("MiniMax 未通过录音审核");
    // The id is moved out only now, after body() has used it above. The result repeats the id that
    // was requested, not one read from the answer.
    CloneResult result{.voice_id = std::move(request.voice_id), .demo_audio = std::nullopt};
    // An empty demo_audio is treated like a missing one, so a caller that finds a value has a
    // non-empty string.
    if (const auto* demo = string_member(*answer, "demo_audio"); demo && !demo->empty())
        result.demo_audio = *demo;
    co_return result;
}

Status check_base_resp(const Json& answer) {
    const auto* base = find_member(answer, "base_resp");
    auto code = base ? int64_member(*base, "status_code") : std::nullopt;
    // A missing code is a failure, so an answer that is not the expected JSON cannot pass as
    // success.
    if (!code)
        return fail("MiniMax 响应缺少状态码");
    if (*code == 0)
        return {};
    // base cannot be null here, because a code was found in it.
    const auto* message = string_member(*base, "status_msg");
    return fail(explain_error(*code, message ? std::string_view(*message) : std::string_view{}));
}

std::string explain_error(std::int64_t code, std::string_view message) {
    // Known codes replace the service's message and others keep it: 1008 reads "MiniMax 错误
    // 1008：账户余额不足" whatever the message, while an unlisted 9999 with "busy" reads "MiniMax 错误
    // 9999：busy".
    std::string_view explanation = message;
    switch (code) {
    case 1002:
        explanation = "触发 RPM 限流（每分钟请求数超限），稍后重试";
        break;
    case 1004:
        explanation = "鉴权失败：Key 无效，或域名与账号区域不匹配（国内 Key 不能打海外域名）";
        break;
    case 1008:
        explanation = "账户余额不足";
        break;
    case 1039:
        explanation = "触发 TPM 限流（每分钟 token 超限）";
        break;
    case 1043:
        explanation = "样本录音与预期文本的相似度不足：提高 accuracy，或换一段更清晰的样本";
        break;
    case 2013:
        explanation = "请求参数非法";
        break;
    case 2038:
        explanation = "**账号没有克隆权限**：需先在开放平台完成实名认证";
        break;
    case 2049:
        explanation = "API Key 无效";
        break;
    case 2056:
        explanation = "**Token Plan 用量已达上限**：克隆不走订阅额度，需要按量付费的 API Key";
        break;
    default:
        break;
    }
    return fmt::format("MiniMax 错误 {}：{}", code, explanation);
}

std::vector<VoiceInfo> parse_voice_list(const Json& answer) {
    struct Group {
        std::string_view key;
        std::string_view default_type;
    };
    // Voices come out in the order of these groups, and an id listed in two groups appears twice.
    // In "voices" the default is "system", so a clone listed there is recognised by is_cloned only
    // if the element states its own voice_type.
    constexpr std::array<Group, 4> groups{{
        {"system_voice", "system"},
        {"voice_cloning", "voice_cloning"},
        {"voice_generation", "voice_generation"},
        {"voices", "system"},
    }};
    std::vector<VoiceInfo> voices;
    for (const auto& group : groups) {
        const auto* elements = find_member(answer, group.key);
        if (elements == nullptr || !elements->is_array())
            continue;
        for (const auto& element : *elements) {
            const auto* id = string_member(element, "voice_id");
            // An element without a usable id is skipped and the rest of the list is kept, since a
            // voice is addressed by its id.
            if (id == nullptr || id->empty())
                continue;
            VoiceInfo voice;
            voice.voice_id = *id;
            voice.name = describe_voice(element);
            const auto* type = string_member(element, "voice_type");
            // The type stated by the element takes precedence over the default of its group.
            voice.voice_type = type ? *type : std::string(group.default_type);
            if (const auto* preview = string_member(element, "preview_audio"))
                voice.preview_audio = *preview;
            voice.created_at = int64_member(element, "create_time");
            voices.push_back(std::move(voice));
        }
    }
    return voices;
}

std::string_view guess_mime(std::string_view file_name) {
    // The length check keeps size() - 4 from wrapping around on short names. Letter case is
    // ignored, so "A.WAV" gives audio/wav; a name with another ending, or none, gives audio/mpeg.
    if (file_name.size() >= 4) {
        auto tail = file_name.substr(file_name.size() - 4);
        if (equals_ascii_ci(tail, ".wav"))
            return "audio/wav";
        if (equals_ascii_ci(tail, ".m4a"))
            return "audio/mp4";
    }
    return "audio/mpeg";
}

} // namespace parlox::voices
