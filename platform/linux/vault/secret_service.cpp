// The credential vault on Linux: the Secret Service (gnome-keyring, KWallet, KeePassXC)
// through libsecret. Entries carry the attributes service="ZMV" and account=<account>.

#include "parlox/config/credentials.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace parlox {

namespace {

// Matching ignores the schema name, so an entry is found by its two attributes alone.
const SecretSchema credential_schema = {
    .name = "com.parlox.Credential",
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes =
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
};

constexpr std::string_view locked_text = "密钥环已锁定，请先解锁";

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
// Drops the reference held on each item as well as freeing the list nodes.
struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

// unique_ptr skips its deleter for null, so these can wrap a libsecret result before it has been
// checked.
template <typename T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// One vault operation. libsecret's synchronous calls wait as long as the service does
// (an unlock prompt waits for a person), so a watcher thread cancels the operation once
// the reply limit has passed.
class Call {
public:
    // The limit starts to run here and covers every step made with this Call together, not each
    // one anew.
    explicit Call(std::chrono::milliseconds limit)
        : m_cancellable(g_cancellable_new()), m_limit(limit),
          m_watcher([this](std::stop_token stop) { watch(stop); }) {}

    GCancellable* cancellable() const { return m_cancellable.get(); }

    // The vault's own text for a failed step, or what a cancellation meant.
    CredentialError failure(GError* raw) {
        // Takes ownership of the error, so the caller must not free or reuse it.
        ErrorPtr error(raw);
        {
            // Expiry is tested first, because the error of a cancelled call would only say that it
            // was cancelled. The watcher writes the flag from its own thread, hence the lock.
            std::lock_guard lock(m_mutex);
            if (m_expired)
                return CredentialError::vault(
                    fmt::format("Secret Service 在 {} 毫秒内没有响应", m_limit.count()));
        }
        if (!error)
            return CredentialError::vault("Secret Service 返回了未知错误");
        return CredentialError::vault(error->message);
    }

private:
    void watch(std::stop_token stop) {
        std::unique_lock lock(m_mutex);
        // The predicate is never true, so a spurious wake-up goes back to waiting; only the time
        // limit or a stop request ends this.
        m_wake.wait_for(lock, stop, m_limit, [] { return false; });
        // Destroying the jthread requests the stop and then joins, so an operation that finishes
        // early does not sit out the limit.
        if (stop.stop_requested())
            return;
        // Set before cancelling and under the lock, so the thread that the cancellation releases
        // finds it set in failure().
        m_expired = true;
        g_cancellable_cancel(m_cancellable.get());
    }

    // The members from here to the flag are shared with the watcher. As m_watcher is declared last
    // it is also destroyed first, and so has been joined before any of them goes.
    ObjectPtr<GCancellable> m_cancellable;
    std::chrono::milliseconds m_limit;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    bool m_expired = false;
    std::jthread m_watcher; // last, so it starts after everything it touches exists
};

// Builds the attribute table used both to store and to search, so the two agree on what identifies
// an entry. The null ends the variable argument list; the temporary string supplies the terminator
// that a string_view lacks and lives until the call returns.
TablePtr attributes_for(const std::string& account) {
    return TablePtr(secret_attributes_build(&credential_schema, "service",
                                            std::string(vault_service).c_str(), "account",
                                            account.c_str(), nullptr));
}

// Opens the session along with the connection, since secrets are carried over a session. It runs
// under the caller's Call, so time spent here counts against the same limit.
CredentialResult<ObjectPtr<SecretService>> open_service(Call& call) {
    GError* error = nullptr;
    ObjectPtr<SecretService> service(secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, call.cancellable(), &error));
    if (!service)
        return std::unexpected(call.failure(error));
    return service;
}

} // namespace

// Stores the secret in the default collection, as one entry per account. The call blocks its
// thread until the service answers or the reply limit cancels it.
CredentialResult<void> LocalKeyProvider::store_secret(std::string_view account,
                                                      std::string_view secret) {
    Call call(m_reply_limit);
    auto service = open_service(call);
    if (!service)
        return std::unexpected(service.error());

    GError* error = nullptr;
    ObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_NONE, call.cancellable(), &error));
    // A null collection has two meanings, so the error is looked at first: with an error the
    // lookup failed, without one no collection has the default alias.
    if (error)
        return std::unexpected(call.failure(error));
    if (!collection)
        return std::unexpected(CredentialError::vault("没有默认密钥环"));
    // Writing into a locked collection would raise an unlock prompt; say so instead.
    if (secret_collection_get_locked(collection.get()))
        return std::unexpected(CredentialError::vault(std::string(locked_text)));

    std::string name(account);
    auto attributes = attributes_for(name);
    // The length is passed explicitly, because the secret need not end in a null byte.
    ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    auto label = fmt::format("Parlox {}", name);
    // REPLACE overwrites an item with the same attributes, so storing twice for an account leaves
    // one entry with the newer secret. `error` is still null here, as GLib requires, because a set
    // one has already returned above.
    ObjectPtr<SecretItem> item(secret_item_create_sync(
        collection.get(), &credential_schema, attributes.get(), label.c_str(), value.get(),
        SECRET_ITEM_CREATE_REPLACE, call.cancellable(), &error));
    if (!item)
        return std::unexpected(call.failure(error));
    return {};
}

// An empty optional means that no entry exists; a locked entry or a failing service is an error
// instead, so a caller can tell "never stored" from "cannot be read now".
CredentialResult<std::optional<std::string>>
LocalKeyProvider::load_secret(std::string_view account) {
    Call call(m_reply_limit);
    auto service = open_service(call);
    if (!service)
        return std::unexpected(service.error());

    std::string name(account);
    auto attributes = attributes_for(name);
    GError* error = nullptr;
    // No SECRET_SEARCH_UNLOCK: a locked match is reported, never prompted for.
    ItemListPtr items(secret_service_search_sync(service->get(), &credential_schema,
                                                 attributes.get(), SECRET_SEARCH_LOAD_SECRETS,
                                                 call.cancellable(), &error));
    // An empty GList is a null pointer, so only the error separates a failed search from one
    // without matches.
    if (error)
        return std::unexpected(call.failure(error));
    if (!items)
        return std::optional<std::string>();

    // Borrowed from the list, which keeps the item alive until return. Only the first match is
    // used.
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item))
        return std::unexpected(CredentialError::vault(std::string(locked_text)));
    // Returns a reference of its own, which ValuePtr releases, or null when the item's secret was
    // not loaded.
    ValuePtr value(secret_item_get_secret(item));
    if (!value)
        return std::unexpected(CredentialError::vault("无法读取凭据内容"));
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    // Copied by length, since `data` belongs to `value` and goes with it at return.
    return std::optional<std::string>(std::in_place, data, length);
}

} // namespace parlox
