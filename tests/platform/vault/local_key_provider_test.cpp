/*
 * Checks LocalKeyProvider against the Secret Service, working and broken. The Vault tests run in
 * this process on the keyring that the test environment supplies, and also reach the same entries
 * directly through libsecret. The BrokenVault tests run in death-test children: each child first
 * arranges its bus through environment variables or PrivateBus, then calls vault_errors and turns
 * the verdict into its exit code, while the parent also matches the message on stderr. The bus
 * address has to be set before the child's first D-Bus call, since GLib keeps the connection it
 * makes then.
 */
#include "parlox/config/credentials.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace parlox {
namespace {

using namespace std::chrono_literals;

// Writes go only to the throw-away keyring that scripts/test-env starts, never to the
// keyring of whoever runs the test binary.
class Vault : public testing::Test {
protected:
    // A test environment without its keyring is a failure rather than a skip, so a broken setup
    // cannot pass unnoticed. Both FAIL and GTEST_SKIP return from here, and the test body is then
    // not run.
    void SetUp() override {
        if (std::getenv("PARLOX_TEST_KEYRING"))
            return;
        if (std::getenv("PARLOX_TEST_ENV"))
            FAIL() << "scripts/test-env did not start gnome-keyring (see keyring.sh)";
        GTEST_SKIP() << "needs the test keyring: run under scripts/test-env";
    }

    // Fresh for every call and unique to this process, so parallel runs never collide.
    static std::string account(std::string_view name) {
        // Shared by all tests of the process; atomic, so concurrent callers would still get
        // different numbers.
        static std::atomic<int> counter = 0;
        // In process 4242 the first call with "api_key" gives "ZMV/test/4242-0/api_key", the
        // second "ZMV/test/4242-1/api_key".
        return fmt::format("ZMV/test/{}-{}/{}", getpid(), counter++, name);
    }

    LocalKeyProvider m_vault;
};

TEST_F(Vault, KeyIsReadBackExactlyAsStored) {
    // Outer spaces, a tab and multi-byte characters would show up any trimming or re-encoding on
    // the way.
    for (std::string key : {"sk-plain", "  sk-with spaces\t", "密钥 ключ 🔑"}) {
        auto name = account("api_key");
        ASSERT_EQ(m_vault.set_key(name, key), CredentialResult<void>{});
        auto read = m_vault.read_key(name);
        ASSERT_TRUE(read.has_value()) << read.error().message();
        EXPECT_EQ(*read, key);
    }
}

TEST_F(Vault, NeverWrittenAndBlankEntriesReadAsNothing) {
    auto read = m_vault.read_key(account("never_written"));
    ASSERT_TRUE(read.has_value()) << read.error().message();
    // A missing entry is a success that holds nullopt, not an error, so the outer result is
    // checked before the inner optional.
    EXPECT_EQ(*read, std::nullopt);

    auto blank = account("blank");
    // Storing only spaces is accepted, yet reads back like an entry that was never written.
    ASSERT_TRUE(m_vault.set_key(blank, "   ").has_value());
    read = m_vault.read_key(blank);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(*read, std::nullopt);
}

TEST_F(Vault, SettingAgainReplacesOnlyThatAccount) {
    auto first = account("a");
    auto second = account("b");
    ASSERT_TRUE(m_vault.set_key(first, "one").has_value());
    ASSERT_TRUE(m_vault.set_key(second, "two").has_value());
    // Written after the second account exists, so an overwrite that hit the wrong entry would show
    // in one of the two reads below.
    ASSERT_TRUE(m_vault.set_key(first, "three").has_value());
    EXPECT_EQ(m_vault.read_key(first).value(), "three");
    EXPECT_EQ(m_vault.read_key(second).value(), "two");
}

// Entries are plain Secret Service items keyed by service and account, so other tools
// (secret-tool, Seahorse) see and write the same entries.
TEST_F(Vault, EntriesAreKeyedByServiceAndAccount) {
    // DONT_MATCH_NAME makes lookups go by the attributes alone, so the foreign schema name does
    // not hide entries written under another one. The unset rest of the attribute array is zero,
    // which ends the list.
    static const SecretSchema by_attributes = {
        .name = "org.example.OtherTool",
        .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
        .attributes =
            {
                {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            },
    };

    auto ours = account("ours");
    ASSERT_TRUE(m_vault.set_key(ours, "written-by-parlox").has_value());
    GError* error = nullptr;
    // The final null ends the variable list of attribute names and values. A null result can mean
    // either "not found" or an error, hence the separate check of the error first.
    gchar* found = secret_password_lookup_sync(&by_attributes, nullptr, &error, "service", "ZMV",
                                               "account", ours.c_str(), nullptr);
    // The streamed message is evaluated only if the assertion fails, so a null error is not
    // dereferenced.
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, "written-by-parlox");
    secret_password_free(found);

    auto theirs = account("theirs");
    // The other direction: an item stored through libsecret must be found by the provider from the
    // same two attributes.
    ASSERT_TRUE(secret_password_store_sync(&by_attributes, SECRET_COLLECTION_DEFAULT, "other tool",
                                           "written-elsewhere", nullptr, &error, "service", "ZMV",
                                           "account", theirs.c_str(), nullptr));
    EXPECT_EQ(m_vault.read_key(theirs).value(), "written-elsewhere");
}

TEST_F(Vault, CallsFromSeveralThreadsAtOnce) {
    std::vector<std::string> names;
    // All names are made before any thread starts, because the threads keep references to the
    // vector's elements.
    for (int i = 0; i < 4; ++i)
        names.push_back(account(fmt::format("thread{}", i)));
    std::atomic<int> failures = 0;
    {
        // The jthreads join at the end of this block, so the count is final when it is checked.
        std::vector<std::jthread> threads;
        for (const auto& name : names) {
            threads.emplace_back([this, &name, &failures] {
                for (int round = 0; round < 5; ++round) {
                    auto key = fmt::format("{}#{}", name, round);
                    // Each thread has its own account, so every read must give that thread's
                    // latest write. A failed read compares unequal to the key and is counted as
                    // well.
                    if (!m_vault.set_key(name, key) || m_vault.read_key(name) != key)
                        ++failures;
                }
            });
        }
    }
    EXPECT_EQ(failures, 0);
}

// Account names travel over D-Bus, which carries only valid UTF-8 without NULs.
TEST(VaultAccount, UnsendableNamesAreVaultErrors) {
    LocalKeyProvider vault;
    // The byte 0xff never occurs in UTF-8. The second name needs its explicit length of 3, as it
    // would otherwise end at the NUL and become the valid name "a".
    for (std::string_view name :
         {std::string_view("ZMV/\xff/api_key"), std::string_view("a\0b", 3)}) {
        auto read = vault.read_key(name);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind(), CredentialError::Kind::Vault);
        auto set = vault.set_key(name, "k");
        ASSERT_FALSE(set.has_value());
        EXPECT_EQ(set.error().kind(), CredentialError::Kind::Vault);
    }
}

// The broken-vault cases run in a child process: GLib keeps one session bus connection
// per process, and each case needs its own idea of where the bus is.
class BrokenVault : public testing::Test {
protected:
    // The threadsafe style runs the test binary anew for each child, so it inherits no GLib
    // threads or bus connection from earlier tests.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Both operations must fail as vault errors, well within twice `within`. The outcome
    // and the messages go to the error stream for the parent to match.
    static bool vault_errors(std::string_view account, std::chrono::milliseconds limit,
                             std::chrono::milliseconds within) {
        // `limit` is the provider's own timeout, `within` the time allowed per operation. With 300
        // ms and 1 s, two calls that each use up their timeout take about 600 ms, under the 2 s
        // allowed.
        LocalKeyProvider vault(limit);
        auto start = std::chrono::steady_clock::now();
        auto read = vault.read_key(account);
        auto set = vault.set_key(account, "k");
        auto elapsed = std::chrono::steady_clock::now() - start;
        // The error is looked at only after the result is known to have failed; asking a
        // successful result for its error is undefined.
        bool ok = !read && read.error().kind() == CredentialError::Kind::Vault && !set &&
                  set.error().kind() == CredentialError::Kind::Vault && elapsed < 2 * within;
        std::fprintf(stderr, "%s | %s | %lld ms\n",
                     read ? "read ok" : read.error().message().c_str(),
                     set ? "set ok" : set.error().message().c_str(),
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
        return ok;
    }
};

// The provider may wait 5 s, but both calls together must end in under 2 s, so an error that came
// only from the timeout would not pass.
TEST_F(BrokenVault, NoBusIsAnErrorAtOnce) {
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/parlox-bus", 1);
            std::_Exit(vault_errors("ZMV/test/broken", 5s, 1s) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "凭据库访问失败：");
    // Without an address GLib tries a socket under XDG_RUNTIME_DIR and then an X11 autolaunch, so
    // those two ways to a bus are closed too.
    EXPECT_EXIT(
        {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            unsetenv("DISPLAY");
            setenv("XDG_RUNTIME_DIR", "/nonexistent/parlox-run", 1);
            std::_Exit(vault_errors("ZMV/test/broken", 5s, 1s) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "凭据库访问失败：");
}

// A helper program that lives as long as this object. Setup failures end the (child)
// test process with a distinct code.
class Child {
public:
    Child(std::vector<std::string> argv,
          const std::vector<std::pair<std::string, std::string>>& environment = {},
          std::string_view input = {}) {
        std::vector<gchar*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        gchar** envp = g_get_environ();
        // g_environ_setenv may move the array, so its result replaces the old pointer.
        for (const auto& [name, value] : environment)
            envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
        gint in = -1;
        GError* error = nullptr;
        // DO_NOT_REAP_CHILD keeps the program a direct child that stop() can wait for. Its stderr
        // is inherited, while stdin and stdout are pipes.
        bool started = g_spawn_async_with_pipes(
            nullptr, args.data(), envp,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
            nullptr, &m_pid, &in, &m_out, nullptr, &error);
        g_strfreev(envp);
        if (!started) {
            std::fprintf(stderr, "cannot start %s: %s\n", argv[0].c_str(), error->message);
            std::_Exit(2);
        }
        if (write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            std::_Exit(2);
        // Closing the pipe gives the program end of file after the input.
        close(in);
    }
    ~Child() { stop(); }

    // Blocks until a newline or end of file, reading single bytes so that nothing after the line
    // is consumed. The result is empty if the program ends without output.
    std::string first_line() {
        std::string line;
        char c;
        while (read(m_out, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    void stop() {
        // Makes a second call harmless, as when the destructor follows an explicit stop(). It also
        // keeps kill() from getting pid 0, which would signal the whole process group.
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        close(m_out);
        m_pid = 0;
    }

private:
    GPid m_pid = 0;
    gint m_out = -1;
};

// A dbus-daemon of its own, so a fake or private vault can own the Secret Service's name.
// The process's session bus connection is made to it and told to outlive it.
class PrivateBus {
public:
    PrivateBus() : m_daemon({"dbus-daemon", "--session", "--nofork", "--print-address"}) {
        // dbus-daemon prints its address once it listens, so this line also waits for the bus to
        // be usable.
        m_address = m_daemon.first_line();
        setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
        m_client = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!m_client)
            std::_Exit(3);
        // By default the shared session connection ends the process when its bus closes, which
        // could come before the child's own exit code after stop().
        g_dbus_connection_set_exit_on_close(m_client, FALSE);
    }

    const std::string& address() const { return m_address; }
    GDBusConnection* client() const { return m_client; }
    void stop() { m_daemon.stop(); }

private:
    Child m_daemon;
    std::string m_address;
    GDBusConnection* m_client = nullptr;
};

// Gives null on any error or after 2 s; otherwise the caller owns the reply. A floating
// `parameters` is consumed.
GVariant* call(GDBusConnection* bus, const char* destination, const char* path,
               const char* interface, const char* method, GVariant* parameters) {
    return g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters,
                                       nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
                                       nullptr);
}

// Whether the call succeeded and its reply holds the word, e.g. "true".
bool answers(GVariant* reply, std::string_view word) {
    // Takes over the reply and releases it. The search is in the printed form, such as "(true,)"
    // or "(<false>,)".
    if (!reply)
        return false;
    gchar* text = g_variant_print(reply, FALSE);
    bool found = std::string_view(text).find(word) != std::string_view::npos;
    g_free(text);
    g_variant_unref(reply);
    return found;
}

std::filesystem::path make_temp_dir() {
    // mkdtemp replaces the six X's in place, so the string must be writable and then holds the
    // real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "parlox-vault-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::_Exit(2);
    return pattern;
}

// A gnome-keyring on the private bus whose new login collection starts unlocked.
class PrivateKeyring {
public:
    explicit PrivateKeyring(GDBusConnection* bus)
        : m_dir(make_temp_dir()),
          m_daemon({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
                    "--control-directory=" + (m_dir / "control").string()},
                   {{"HOME", m_dir.string()},
                    {"XDG_DATA_HOME", (m_dir / "data").string()},
                    {"XDG_RUNTIME_DIR", m_dir.string()}},
                   "parlox-test") {
        // Ask the bus first: a call to a name nobody owns yet would activate a keyring.
        for (int attempt = 0; attempt < 200; ++attempt) {
            // The property is asked for only once the name has an owner, and the keyring counts as
            // ready only when its default collection exists and is unlocked.
            if (answers(call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner",
                             g_variant_new("(s)", "org.freedesktop.secrets")),
                        "true") &&
                answers(call(bus, "org.freedesktop.secrets",
                             "/org/freedesktop/secrets/aliases/default",
                             "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked")),
                        "false"))
                return;
            // 200 attempts with 50 ms between them give the daemon at least 10 s to come up.
            std::this_thread::sleep_for(50ms);
        }
        std::_Exit(6);
    }
    ~PrivateKeyring() {
        // The daemon goes first, so it cannot write into the directory while it is being removed.
        m_daemon.stop();
        std::filesystem::remove_all(m_dir);
    }

private:
    // Declared before the daemon, whose arguments and environment are built from it.
    std::filesystem::path m_dir;
    Child m_daemon;
};

// Swallows every method call, the way a wedged service or a pending prompt looks.
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    // A filter owns the message it is given, so dropping one means releasing it and returning
    // null. Replies and signals still pass.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

TEST_F(BrokenVault, SilentServiceTimesOut) {
    // The fake must own the name before the provider calls, or the failure would be a missing
    // service. The expected text carries the 300 ms limit, which shows that the timeout ended the
    // call.
    EXPECT_EXIT(
        {
            PrivateBus bus;
            // The fake vault: owns the Secret Service's name and never answers.
            GDBusConnection* fake = g_dbus_connection_new_for_address_sync(
                bus.address().c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            if (!fake || !answers(call(fake, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "RequestName",
                                       g_variant_new("(su)", "org.freedesktop.secrets", 4u)),
                                  "1"))
                std::_Exit(4);
            g_dbus_connection_set_exit_on_close(fake, FALSE);
            g_dbus_connection_add_filter(fake, drop_calls, nullptr, nullptr);
            bool ok = vault_errors("ZMV/test/broken", 300ms, 1s);
            bus.stop();
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "300 毫秒内没有响应");
}

GVariant* lock_login_parameters() {
    // The "^ao" format reads a null-terminated array of strings as object paths.
    const gchar* login[] = {"/org/freedesktop/secrets/collection/login", nullptr};
    return g_variant_new("(^ao)", login);
}

// A locked keyring would normally raise an unlock prompt, which waits for a person.
TEST_F(BrokenVault, LockedKeyringIsReportedInsteadOfPrompting) {
    // The key is stored while the keyring is unlocked, so the later failures come from the lock.
    // The inner block ends the keyring before its bus is stopped.
    EXPECT_EXIT(
        {
            PrivateBus bus;
            bool ok = false;
            {
                PrivateKeyring keyring(bus.client());
                LocalKeyProvider vault;
                ok = vault.set_key("ZMV/test/locked", "k").has_value() &&
                     call(bus.client(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                          "org.freedesktop.Secret.Service", "Lock",
                          lock_login_parameters()) != nullptr &&
                     vault_errors("ZMV/test/locked", 5s, 1s);
            }
            bus.stop();
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "凭据库访问失败：密钥环已锁定");
}

} // namespace
} // namespace parlox
