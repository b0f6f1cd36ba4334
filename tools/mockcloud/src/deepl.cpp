/*
 * Plays the server side of a DeepL translate call: a request is checked step by step and becomes
 * either an MtCall or an MtRefusal, and a translation is wrapped back into JSON for the client.
 * The checks go from the outside in (path, method, key, content type, body), and the first that
 * fails decides the status code. DeepLService pairs this protocol with a script and hands both to
 * MtService.
 */
#include "parlox/mockcloud/deepl.hpp"

#include "mt_json.hpp"

#include <algorithm>
#include <array>

namespace parlox::mockcloud {

namespace {

using namespace mt_json;

// Matched exactly and by case, so "de" and "EN-GB" are both refused. Keep the array size equal to
// the number of codes: a spare slot would be an empty string, and an empty target_lang would then
// be accepted.
constexpr std::array<std::string_view, 31> target_codes{
    "AR", "BG", "CS", "DA", "DE", "EL", "EN", "ES", "ET", "FI", "FR", "HU", "ID", "IT", "JA", "KO",
    "LT", "LV", "NB", "NL", "PL", "PT", "RO", "RU", "SK", "SL", "SV", "TR", "UK", "VI", "ZH"};

MtRefusal bad_request(std::string reason, std::string problem) {
    ordered_json body;
    body["message"] = "Bad request. Reason: " + reason;
    return refuse(400, compact_json(body), std::move(problem));
}

class DeepLProtocol final : public MtProtocol {
public:
    explicit DeepLProtocol(std::string detected_source)
        : m_detected_source(std::move(detected_source)) {}

    std::expected<MtCall, MtRefusal> read(const Request& request,
                                          std::string_view api_key) const override {
        if (request.path() != "/v2/translate")
            return std::unexpected(
                refuse(404, R"({"message":"Not found"})", "unknown path " + request.path()));
        if (request.method != "POST")
            return std::unexpected(
                refuse(405, R"({"message":"Method not allowed"})", "method " + request.method));
        auto key = authorization_after(request, "DeepL-Auth-Key ");
        if (!key)
            return std::unexpected(refuse(403,
                                          R"({"message":"Authorization failure, check auth_key"})",
                                          "Authorization is not \"DeepL-Auth-Key <key>\""));
        // A wrong key gets the same 403 body as a malformed header, but no problem text is passed
        // along with it.
        if (!carries_key(*key, api_key))
            return std::unexpected(
                refuse(403, R"({"message":"Authorization failure, check auth_key"})"));
        // A prefix test, so "application/json; charset=utf-8" passes too.
        if (!request.headers.get("Content-Type").value_or("").starts_with("application/json"))
            return std::unexpected(
                bad_request("Unsupported Content-Type", "Content-Type is not application/json"));

        // Without exceptions, bad JSON gives a discarded value. has_exactly has to turn that away,
        // since indexing it below would throw.
        auto body = json::parse(request.body, nullptr, false);
        if (!has_exactly(body, {"target_lang", "text"}))
            return std::unexpected(bad_request(
                "Invalid request body", "body is not {\"target_lang\",\"text\"}: " + request.body));
        const json& text = body["text"];
        if (!text.is_array() || text.size() != 1 || !text.front().is_string())
            return std::unexpected(bad_request("Parameter 'text' not specified.",
                                               "\"text\" is not an array of one string"));
        const json& target = body["target_lang"];
        // The type is tested first because get<std::string>() throws on a value that is not a
        // string.
        if (!target.is_string() ||
            std::ranges::find(target_codes, target.get<std::string>()) == target_codes.end())
            return std::unexpected(bad_request("Value for 'target_lang' not supported.",
                                               "unsupported target_lang " + target.dump()));
        // The source stays empty because the body may hold only target_lang and text.
        return MtCall{.model = {},
                      .text = text.front().get<std::string>(),
                      .source = {},
                      .target = target.get<std::string>()};
    }

    std::string answer(const MtCall&, std::string_view translation) const override {
        ordered_json item;
        item["detected_source_language"] = m_detected_source;
        item["text"] = translation;
        ordered_json body;
        body["translations"] = ordered_json::array({std::move(item)});
        return compact_json(body);
    }

    std::string empty_list_answer() const override { return R"({"translations":[]})"; }
    std::string missing_list_answer() const override { return "{}"; }

private:
    std::string m_detected_source;
};

} // namespace

DeepLService::DeepLService(MtServiceScript script, std::string detected_source)
    : MtService(std::make_unique<DeepLProtocol>(std::move(detected_source)), std::move(script)) {}

} // namespace parlox::mockcloud
