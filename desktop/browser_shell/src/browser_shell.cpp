/*
 * Serves the console's page and its WebSockets through the overlay server and closes the console
 * once its page is gone. A request enters through State::answer(), which replies with a file or
 * upgrades to a socket; adopt() lists the socket, serve_socket() reads it until it ends, and
 * forget() may then start the grace period. Commands wait for `ready`, which run() sets. Server
 * callbacks, tasks and the main thread share State, whose mutex guards the socket list and the
 * closing state.
 */
#include "parlox/browser_shell/browser_shell.hpp"

#include "parlox/app/headless.hpp"
#include "parlox/browser_shell/console_site.hpp"
#include "parlox/commands/protocol.hpp"
#include "parlox/net/websocket.hpp"
#include "parlox/overlay/address.hpp"
#include "parlox/overlay/request.hpp"
#include "parlox/runtime/one_shot.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/shell/assets.hpp"

#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace parlox::browser_shell {

namespace {

using namespace std::chrono_literals;

// The size is used twice: in the request for the window and in the page's address, here as
// "label=main&width=1130&height=740".
constexpr WindowSpec console_spec{console_label, 1130, 740};
constexpr WindowSpec captions_spec{captions_label, 520, 210};

// Windows are few: the console, the captions window, and a reload's new page while the
// old one's socket is closing.
constexpr std::size_t max_sockets = 8;
// A captions window asked for this recently may still be starting up: no second one.
constexpr auto captions_start_time = 10s;
// How long run() gives the windows' pages to hear that the console closed.
constexpr auto close_notice_time = 1s;

constexpr std::string_view closed_text = "控制台已关闭。";

// One of the page's files, held in memory. `type` is only a view, so the text it points to must
// outlive this entry.
struct File {
    std::string content;
    std::string_view type;
};

struct Socket {
    WebSocketConnection connection;
    std::string label;
};

// Takes a pointer, so the vector must stay alive and unchanged until this finishes. The tasks are
// already running side by side, so joining them in turn takes about as long as the slowest one.
Task<void> join_all(const std::vector<TaskHandle<>>* tasks) {
    for (const auto& task : *tasks)
        co_await task.join();
}

} // namespace

// Kept apart from BrowserShell so that callbacks and tasks can hold it by weak or shared pointer
// and do not depend on the lifetime of the shell object itself.
struct BrowserShell::State {
    const commands::CommandRouter* router = nullptr;
    Executor executor;
    ShellOptions options;
    std::string token;
    std::uint16_t port = 0;
    std::map<std::string, File, std::less<>> files;
    // Set by run(): the commands are registered.
    OneShot<> ready;
    // Lets members hand owning pointers to the tasks they spawn. It is weak because a shared
    // pointer to itself would keep the state alive for good.
    std::weak_ptr<State> self;

    std::mutex mutex;
    // Guarded by the mutex. `console_generation` counts the console's sockets opened, so
    // a grace period that saw an older count knows its page came back.
    std::vector<std::shared_ptr<Socket>> sockets;
    std::uint64_t console_generation = 0;
    // Set once by close_console() and not cleared again: from then on a new socket is refused or
    // closed, and no grace period starts.
    bool closing = false;
    // When a captions window was last asked for, until its page connected.
    std::optional<std::chrono::steady_clock::time_point> captions_asked;
    TaskHandle<> grace;
    // The tasks that send the closing notice; run() takes them over and waits for them before it
    // returns.
    std::vector<TaskHandle<>> closes;

    std::string window_url(const WindowSpec& window) const { return page_url(port, token, window); }

    AppWindow app_window(const WindowSpec& window) const {
        return {window.label, window_url(window), window.width, window.height};
    }

    overlay::SiteAnswer answer(const overlay::Request& request) {
        auto decided = route(request, token);
        if (auto* refused = std::get_if<Refuse>(&decided))
            return overlay::SiteReply{overlay::plain_response(refused->status),
                                      refused->authorised};
        if (auto* file = std::get_if<ServeFile>(&decided)) {
            auto found = files.find(file->name);
            if (found == files.end())
                return overlay::SiteReply{overlay::plain_response("404 Not Found"), true};
            auto headers =
                fmt::format("Content-Security-Policy: {}\r\nReferrer-Policy: no-referrer\r\n",
                            page_policy(request.host, token));
            return overlay::SiteReply{overlay::http_response("200 OK", found->second.type,
                                                             found->second.content, headers),
                                      true};
        }
        auto label = std::get<OpenSocket>(decided).label;
        {
            // The lock covers only this check. The socket is listed later, in adopt(), which
            // therefore looks at `closing` again.
            std::lock_guard lock(mutex);
            if (closing || sockets.size() >= max_sockets)
                return overlay::SiteReply{overlay::plain_response("503 Service Unavailable"), true};
        }
        WebSocketOptions socket_options;
        socket_options.max_message_bytes = commands::max_request_bytes;
        // The connection arrives later, so the callback holds the state weakly and does nothing
        // with the connection if the state is gone by then.
        return overlay::SiteUpgrade{socket_options,
                                    [weak = self, label](WebSocketConnection connection) {
                                        if (auto state = weak.lock())
                                            state->adopt(std::move(connection), label);
                                    }};
    }

    void adopt(WebSocketConnection connection, std::string label) {
        auto socket = std::make_shared<Socket>(Socket{std::move(connection), std::move(label)});
        std::lock_guard lock(mutex);
        // close_console() has already copied the list, so a socket arriving now would miss the
        // notice; it gets its own here.
        if (closing) {
            closes.push_back(spawn(executor, close_socket(socket)));
            return;
        }
        sockets.push_back(socket);
        // A new console socket outdates a grace period under way. The only other label is that of
        // the captions window, whose connection ends the wait for it to start.
        if (socket->label == console_label)
            ++console_generation;
        else
            captions_asked.reset();
        spawn(executor, serve_socket(self.lock(), socket)).detach();
    }

    // Starts the grace period when the last console socket has gone. For example, the first page
    // makes the count 1; on a reload its socket ends and the task remembers 1; the new page makes
    // the count 2, so after the wait the two differ and the console stays open. If the new page
    // connects before the old socket ends, the search finds it and no period starts.
    void forget(const std::shared_ptr<Socket>& socket) {
        std::lock_guard lock(mutex);
        std::erase(sockets, socket);
        if (closing || socket->label != console_label ||
            std::ranges::any_of(sockets,
                                [](const auto& open) { return open->label == console_label; }))
            return;
        grace = spawn(executor, close_unless_back(self.lock(), console_generation));
    }

    static Task<void> serve_socket(std::shared_ptr<State> state, std::shared_ptr<Socket> socket) {
        for (;;) {
            auto event = co_await socket->connection.read();
            if (auto* text = std::get_if<WsText>(&event)) {
                // Each request gets its own task, so a slow command, or one still waiting for
                // run(), does not hold up the reading. Replies may therefore leave in a different
                // order from the requests.
                spawn(state->executor, answer_request(state, socket, std::move(text->text)))
                    .detach();
                continue;
            }
            if (is_final(event))
                break;
            // The protocol is text; a page that sends anything else is not ours.
            (void)co_await socket->connection.close(1003, "text only");
        }
        // Reached only after a final event, since the loop reads on even after the close above. So
        // forget() runs once for each socket served.
        state->forget(socket);
    }

    static Task<void> answer_request(std::shared_ptr<State> state, std::shared_ptr<Socket> socket,
                                     std::string request) {
        co_await state->ready.wait();
        auto reply = co_await commands::serve_request(*state->router, std::move(request));
        (void)co_await socket->connection.send_text(std::move(reply));
    }

    static Task<void> close_socket(std::shared_ptr<Socket> socket) {
        (void)co_await socket->connection.close(console_closed_code, "console closed");
    }

    static Task<void> close_unless_back(std::shared_ptr<State> state, std::uint64_t generation) {
        co_await sleep_for(state->options.grace);
        // The program's close handling is there only once it runs.
        co_await state->ready.wait();
        {
            std::lock_guard lock(state->mutex);
            if (state->console_generation != generation)
                co_return;
        }
        // Called after the lock is released, because close_console() takes the same mutex, which
        // is not recursive.
        state->close_console();
    }

    // The page's absence, a signal and the shell's own method all lead here. The call that sets
    // `closing` does the work and later ones return at once. The work runs on a copy of the list,
    // so `console_closing` and the loop are called without the lock held.
    void close_console() {
        std::vector<std::shared_ptr<Socket>> open;
        {
            std::lock_guard lock(mutex);
            if (closing)
                return;
            closing = true;
            open = sockets;
        }
        // The captions window goes first, as it does when the console's own window closes.
        std::vector<std::shared_ptr<Socket>> captions;
        std::vector<std::shared_ptr<Socket>> consoles;
        for (auto& socket : open)
            (socket->label == captions_label ? captions : consoles).push_back(std::move(socket));
        close_sockets(std::move(captions));
        if (options.console_closing)
            options.console_closing();
        close_sockets(std::move(consoles));
        // This comes last because it lets run() go on to collect `closes`, which must by then hold
        // the notices queued above.
        options.loop->quit();
    }

    void close_sockets(std::vector<std::shared_ptr<Socket>> which) {
        std::lock_guard lock(mutex);
        for (auto& socket : which)
            closes.push_back(spawn(executor, close_socket(std::move(socket))));
    }

    Status open_captions() {
        // A request counts for 10 seconds: after one at 0 s, a call at 4 s succeeds without
        // opening anything, while a call at 12 s opens another window if no page has connected.
        auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mutex);
            if (closing)
                return fail(std::string(closed_text));
            bool shown = std::ranges::any_of(
                sockets, [](const auto& socket) { return socket->label == captions_label; });
            if (shown || (captions_asked && now - *captions_asked < captions_start_time))
                return {};
            // Set before the lock is released, so a second call that comes while the window is
            // being opened finds it and opens none.
            captions_asked = now;
        }
        auto opened = options.windows->open(app_window(captions_spec));
        if (opened)
            return {};
        std::lock_guard lock(mutex);
        // Without this, a failed attempt would make the calls of the next ten seconds report
        // success with no window.
        captions_asked.reset();
        return fail(fmt::format("无法打开悬浮字幕窗口：{}", opened.error()));
    }
};

Result<std::unique_ptr<BrowserShell>> BrowserShell::make(const commands::CommandRouter& router,
                                                         Executor executor,
                                                         overlay::OverlayServer& server,
                                                         ShellOptions options) {
    auto state = std::make_shared<State>();
    // Must be set before a socket arrives, since adopt() locks it for the task it spawns.
    state->self = state;
    state->router = &router;
    state->executor = std::move(executor);
    // After these defaults the windows, dialogs and loop are not null, and the other methods use
    // them without a check.
    if (!options.windows)
        options.windows = no_windows(std::string(app::no_windows_text));
    if (!options.picker)
        options.picker = std::make_unique<app::NoFilePicker>();
    if (!options.save_dialog)
        options.save_dialog = std::make_unique<app::NoSaveDialog>();
    if (!options.loop)
        options.loop = waiting_loop();
    state->options = std::move(options);
    for (const auto& asset : shell::embedded_assets()) {
        auto loaded = shell::load_asset(asset.name);
        if (!loaded)
            return fail(std::move(loaded.error()));
        // An empty result is not an error: the file is left out, and a request for its name gets
        // 404.
        if (*loaded)
            state->files.emplace(std::string(asset.name),
                                 File{std::move((*loaded)->content), (*loaded)->mime_type});
    }
    auto token = overlay::make_token();
    if (!token)
        return fail(std::move(token.error()));
    state->token = std::move(*token);
    state->port = server.port();
    // Mounted last, when files, token and port are in place, because requests can come in from
    // here on. The weak pointer keeps the handler from owning the state and lets it answer 404
    // once the state is gone.
    server.mount(std::string(console_prefix), [weak = std::weak_ptr<State>(state)](
                                                  const overlay::Request& request) {
        if (auto live = weak.lock())
            return live->answer(request);
        return overlay::SiteAnswer(overlay::SiteReply{overlay::plain_response("404 Not Found")});
    });
    return std::unique_ptr<BrowserShell>(new BrowserShell(std::move(state)));
}

BrowserShell::BrowserShell(std::shared_ptr<State> state) : m_state(std::move(state)) {}

BrowserShell::~BrowserShell() = default;

void BrowserShell::open_console() {
    auto window = m_state->app_window(console_spec);
    // On failure the full address is printed, token included, because the page cannot be reached
    // without it.
    auto opened = m_state->options.windows->open(window);
    if (!opened)
        *m_state->options.out << "parlox: no window for the console (" << opened.error()
                              << ").\nOpen it in a browser: " << window.url << std::endl;
}

int BrowserShell::run() {
    auto& state = *m_state;
    // Releases the requests and any grace period that have been waiting for the commands.
    state.ready.set();
    boost::asio::signal_set signals(state.executor, SIGINT, SIGTERM);
    // The cancel after the loop ends this wait with an error, which must not be taken for a
    // signal.
    signals.async_wait([weak = state.self](const boost::system::error_code& error, int) {
        if (auto live = weak.lock(); live && !error)
            live->close_console();
    });
    state.options.loop->run();
    signals.cancel();

    std::vector<TaskHandle<>> closes;
    {
        // Moved out under the lock because adopt() may still add to the state's vector; the local
        // one stays unchanged while join_all() reads it.
        std::lock_guard lock(state.mutex);
        closes = std::move(state.closes);
    }
    // The time limit keeps a page that does not respond from holding up the exit.
    spawn(state.executor, with_timeout(close_notice_time, join_all(&closes))).wait();
    return 0;
}

Task<Status> BrowserShell::open_captions() {
    co_return m_state->open_captions();
}

voice::FilePicker& BrowserShell::file_picker() {
    return *m_state->options.picker;
}

caption_export::SaveDialog& BrowserShell::save_dialog() {
    return *m_state->options.save_dialog;
}

void BrowserShell::close_console() {
    m_state->close_console();
}

std::string BrowserShell::url(std::string_view label) const {
    // Any label other than that of the captions window gives the console's address.
    return m_state->window_url(label == captions_label ? captions_spec : console_spec);
}

} // namespace parlox::browser_shell
