/*
 * Puts the running program together from a `Platform`, then connects it to the command router and
 * winds it down. `setup` builds the voices, the account, the studio, the overlay and push-to-talk,
 * in that order, because the last two need the studio's conversation. The callers then use
 * `register_commands`, later `close_console` to begin the stop, and `join_stop` to wait for it
 * with a limit.
 */
#include "parlox/app/application.hpp"

#include "parlox/app/captions_overlay.hpp"
#include "parlox/app/commands.hpp"
#include "parlox/app/folders.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace parlox::app {

namespace {

Task<void> stop_studio(studio::StudioController* studio) {
    nlohmann::json stop = {{"action", "stop"}};
    (void)co_await studio->execute(std::move(stop));
}

// The result of the timeout is dropped: a stop still under way at the limit is no error, the
// caller just goes on.
Task<void> join_within(Duration limit, const TaskHandle<>* task) {
    (void)co_await with_timeout(limit, task->join());
}

} // namespace

Result<std::unique_ptr<Application>> Application::setup(Platform platform, std::ostream& errors) {
    auto data_dir = application_data_dir(platform.environment);
    if (!data_dir)
        return fail(data_dir.error());
    std::unique_ptr<Application> application(new Application(std::move(platform), *data_dir));
    // `platform` has been moved from by now, so the rest of the setup reads the member through
    // this reference.
    auto& parts = application->m_platform;

    application->m_voices =
        std::make_unique<voice::VoiceWorkflow>(*data_dir, *parts.keys, *parts.picker);
    application->m_voices->set_config_path(config_path(*data_dir, parts.environment));

    application->m_account =
        std::make_unique<account::AccountClient>(parts.account, *parts.browser, parts.executor);

    // Neither cleanup returns a result: what cannot be removed is told on `errors` and the setup
    // goes on.
    remove_retired_settings(*data_dir, errors);
    remove_leftover_temporaries(*data_dir, errors);

    studio::StudioServices services{
        .audio = parts.audio,
        .keys = parts.keys,
        .environment = parts.environment,
        .executor = parts.executor,
    };
    application->m_studio =
        std::make_unique<studio::StudioController>(*data_dir, std::move(services));

    auto* controller = application->m_studio.get();
    // An overlay that came with the platform is already started and only needs its feed. Otherwise
    // one is started here, and when that fails `m_overlay` stays null.
    if (parts.overlay) {
        application->m_overlay = std::move(parts.overlay);
        application->m_overlay->follow(conversation_feed(controller->conversation()));
    } else if (auto overlay =
                   start_overlay(parts.executor, *data_dir, controller->conversation(), errors)) {
        application->m_overlay = std::move(*overlay);
    } else {
        // The console works on without the overlay when no loopback port can be had.
        errors << "parlox: " << overlay.error() << '\n';
    }

    // The callback keeps a bare pointer to the studio, which `m_studio` owns, so push-to-talk must
    // not send commands once the studio is gone.
    application->m_push_to_talk = studio::PushToTalk::install(
        parts.executor,
        [controller](nlohmann::json command) { return controller->execute(std::move(command)); },
        std::move(parts.key), controller->conversation());
    return application;
}

Application::Application(Platform platform, std::filesystem::path data_dir)
    : m_platform(std::move(platform)), m_data_dir(std::move(data_dir)) {}

Application::~Application() = default;

// The studio callback and the plain pointers lead into this application or its platform, so no
// command may run after the application is destroyed.
void Application::register_commands(commands::CommandRouter& router) {
    auto* controller = m_studio.get();
    app::register_commands(router, {.studio =
                                        [controller](nlohmann::json command) {
                                            return controller->execute(std::move(command));
                                        },
                                    .push_to_talk = m_push_to_talk.get(),
                                    .windows = m_platform.windows,
                                    .audio = m_platform.audio.get(),
                                    .save_dialog = m_platform.save_dialog,
                                    .overlay = m_overlay.get(),
                                    .voices = m_voices.get(),
                                    .account = m_account.get(),
                                    .data_dir = m_data_dir,
                                    .conversation = m_studio->conversation()});
}

// May be called more than once: the window's closing and the final shutdown can both ask, and a
// valid `m_stop` keeps the second call from starting another stop.
void Application::close_console() {
    if (!m_stop.valid())
        m_stop = spawn(m_platform.executor, stop_studio(m_studio.get()));
}

// Blocks the calling thread until the helper task ends, which also keeps the pointer to `m_stop`
// good. With a limit of 2 s, a stop that takes 0.3 s returns after about 0.3 s, and one that takes
// 5 s after about 2 s.
void Application::join_stop(Duration limit) {
    if (!m_stop.valid())
        return;
    spawn(m_platform.executor, join_within(limit, &m_stop)).wait();
}

} // namespace parlox::app
