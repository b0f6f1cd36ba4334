#pragma once

// What a screen reader finds in a program's windows, over an accessibility bus of the
// test's own: for tests that need the text a page shows, not only its pixels. Plain D-Bus
// calls, each bounded: the accessibility client library handles the program's events
// inside its own calls and can deadlock when a page changes while it reads.

#include "support/private_display.hpp"

#include <gio/gio.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlox::test {

// A private accessibility bus: programs given its address (AT_SPI_BUS_ADDRESS) show their
// windows there and nowhere else. The session's shared bus would outlive each test's
// display, and programs of later tests wait on it.
class AccessibilityBus {
public:
    explicit AccessibilityBus(const std::filesystem::path& dir)
        : m_address("unix:path=" + (dir / "accessibility").string()),
          m_daemon({"dbus-daemon", "--nofork",
                    "--config-file=/usr/share/defaults/at-spi2/accessibility.conf",
                    "--address=" + m_address},
                   // The registry it starts finds the bus by the same variable.
                   {"AT_SPI_BUS_ADDRESS=" + m_address}) {}

    const std::string& address() const { return m_address; }

private:
    std::string m_address;
    Process m_daemon;
};

class ScreenReader {
public:
    explicit ScreenReader(std::string address) : m_address(std::move(address)) {}

    // The names and texts of the accessible objects of process `pid`, in tree order; empty
    // while it has none or the accessibility bus is not up.
    std::vector<std::string> texts_of(pid_t pid) {
        std::vector<std::string> texts;
        // The bus may not listen yet on the first calls.
        if (!m_bus)
            m_bus.reset(g_dbus_connection_new_for_address_sync(
                m_address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr));
        if (!m_bus)
            return texts;
        const Node root{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
        const int count = child_count(root);
        for (int i = 0; i < count; ++i) {
            auto app = child(root, i);
            if (app && process_of(app->bus) == pid)
                collect(*app, 0, texts);
        }
        return texts;
    }

private:
    struct Unref {
        void operator()(GDBusConnection* connection) const { g_object_unref(connection); }
        void operator()(GVariant* value) const { g_variant_unref(value); }
    };
    using Connection = std::unique_ptr<GDBusConnection, Unref>;
    using Reply = std::unique_ptr<GVariant, Unref>;

    struct Node {
        std::string bus;
        std::string path;
    };

    static constexpr int call_limit_ms = 5000;

    Reply call(const Node& node, const char* interface, const char* method, GVariant* arguments,
               const char* reply_type) const {
        return Reply(g_dbus_connection_call_sync(
            m_bus.get(), node.bus.c_str(), node.path.c_str(), interface, method, arguments,
            G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr, nullptr));
    }
    Reply property(const Node& node, const char* name) const {
        Reply reply = call(node, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.atspi.Accessible", name), "(v)");
        GVariant* value = nullptr;
        if (reply)
            g_variant_get(reply.get(), "(v)", &value);
        return Reply(value);
    }

    int child_count(const Node& node) const {
        Reply count = property(node, "ChildCount");
        return count && g_variant_is_of_type(count.get(), G_VARIANT_TYPE_INT32)
                   ? g_variant_get_int32(count.get())
                   : 0;
    }
    std::optional<Node> child(const Node& node, int index) const {
        Reply reply = call(node, "org.a11y.atspi.Accessible", "GetChildAtIndex",
                           g_variant_new("(i)", index), "((so))");
        if (!reply)
            return std::nullopt;
        const gchar* bus = nullptr;
        const gchar* path = nullptr;
        g_variant_get(reply.get(), "((&s&o))", &bus, &path);
        return Node{bus, path};
    }
    pid_t process_of(const std::string& bus) const {
        Reply reply =
            call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                 "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), "(u)");
        guint32 pid = 0;
        if (reply)
            g_variant_get(reply.get(), "(u)", &pid);
        return static_cast<pid_t>(pid);
    }

    void collect(const Node& node, int depth, std::vector<std::string>& texts) const {
        // Pages nest deeply, but not this deep; a broken tree with a cycle ends here.
        if (depth > 64)
            return;
        if (Reply name = property(node, "Name");
            name && g_variant_is_of_type(name.get(), G_VARIANT_TYPE_STRING)) {
            if (std::string text = g_variant_get_string(name.get(), nullptr); !text.empty())
                texts.push_back(std::move(text));
        }
        // Objects without text answer with an error, which counts as no text.
        if (Reply content =
                call(node, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)")) {
            const gchar* text = nullptr;
            g_variant_get(content.get(), "(&s)", &text);
            if (*text)
                texts.emplace_back(text);
        }
        const int count = child_count(node);
        for (int i = 0; i < count; ++i)
            if (auto next = child(node, i))
                collect(*next, depth + 1, texts);
    }

    std::string m_address;
    Connection m_bus;
};

} // namespace parlox::test
