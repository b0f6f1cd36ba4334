#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace parlox {

// A failed key lookup. Its message() is what the user sees; it never holds a key.
class CredentialError {
public:
    enum class Kind { Missing, Vault };

    static CredentialError missing(std::string engine_name);
    static CredentialError vault(std::string reason);

    Kind kind() const { return m_kind; }
    const std::string& detail() const { return m_detail; }
    std::string message() const;

    bool operator==(const CredentialError&) const = default;

private:
    CredentialError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind m_kind;
    std::string m_detail;
};

template <typename T> using CredentialResult = std::expected<T, CredentialError>;

// Every vault entry of the program lives under this service name.
inline constexpr std::string_view vault_service = "ZMV";

// Account names of the vault entries; the engine tables name them from here. A
// translation engine's is "ZMV/mt/<engine id>/api_key".
namespace accounts {

inline constexpr std::string_view soniox = "ZMV/soniox/api_key";
inline constexpr std::string_view fun_asr = "ZMV/stt/fun-asr/api_key";
inline constexpr std::string_view qwen_mt_plus = "ZMV/mt/qwen-mt-plus/api_key";
inline constexpr std::string_view qwen_mt_turbo = "ZMV/mt/qwen-mt-turbo/api_key";
inline constexpr std::string_view volc_translate = "ZMV/mt/volc-translate/api_key";
inline constexpr std::string_view deepl = "ZMV/mt/deepl/api_key";
inline constexpr std::string_view openai_compatible = "ZMV/mt/openai-compatible/api_key";
inline constexpr std::string_view minimax = "ZMV/tts/minimax/api_key";
inline constexpr std::string_view minimax_group_id = "ZMV/tts/minimax/group_id";
inline constexpr std::string_view cartesia = "ZMV/cartesia/api_key";
inline constexpr std::string_view minimax_clone = "ZMV/tts/minimax-clone/api_key";

} // namespace accounts

// Keys the user entered, kept outside the configuration file. Backends provide the raw
// storage; the rules for blank and missing entries live here, and so does the refusal of
// an account name that is not valid UTF-8 or holds a NUL (no vault can carry it): both
// operations answer it with a Vault error before the backend is asked.
class KeyProvider {
public:
    virtual ~KeyProvider() = default;

    // Stores the key as the account's secret, creating or replacing the entry. Callers
    // trim the key and refuse a blank one first.
    CredentialResult<void> set_key(std::string_view account, std::string_view key);

    // The stored text, unchanged, when it holds more than white space; nothing when the
    // entry is missing or blank.
    CredentialResult<std::optional<std::string>> read_key(std::string_view account);

protected:
    virtual CredentialResult<void> store_secret(std::string_view account,
                                                std::string_view secret) = 0;
    virtual CredentialResult<std::optional<std::string>> load_secret(std::string_view account) = 0;
};

// The operating system's credential vault. Calls are synchronous, may come from any thread
// and keep no state between them. A vault that does not answer within the reply limit is
// a Vault error, never a hang, and no call ever waits on an unlock prompt.
class LocalKeyProvider final : public KeyProvider {
public:
    static constexpr std::chrono::milliseconds default_reply_limit{5000};

    explicit LocalKeyProvider(std::chrono::milliseconds reply_limit = default_reply_limit)
        : m_reply_limit(reply_limit) {}

protected:
    CredentialResult<void> store_secret(std::string_view account, std::string_view secret) override;
    CredentialResult<std::optional<std::string>> load_secret(std::string_view account) override;

private:
    std::chrono::milliseconds m_reply_limit;
};

} // namespace parlox
