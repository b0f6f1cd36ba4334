#pragma once

#include "parlox/hotkey/global_key.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace parlox::test {

// A global key driven by the test: press() and release() call the registered handler the
// way the key's thread would. `refuse` makes registration fail like a key another program
// holds. Its state outlives the key itself, so a test can still look after handing it over.
class ScriptedGlobalKey final : public hotkey::GlobalKey {
public:
    struct Script {
        std::mutex mutex;
        Handler handler;
        std::optional<std::string> refuse;
        int registrations = 0;
        int unregistrations = 0;

        bool registered() {
            std::lock_guard lock(mutex);
            return handler != nullptr;
        }
        // False when nothing is registered.
        bool send(bool pressed) {
            std::lock_guard lock(mutex);
            if (!handler)
                return false;
            handler(pressed);
            return true;
        }
        bool press() { return send(true); }
        bool release() { return send(false); }
    };

    ScriptedGlobalKey() : script(std::make_shared<Script>()) {}

    Status register_key(Handler handler) override {
        std::lock_guard lock(script->mutex);
        ++script->registrations;
        if (script->refuse)
            return fail(*script->refuse);
        script->handler = std::move(handler);
        return {};
    }
    Status unregister_key() override {
        std::lock_guard lock(script->mutex);
        ++script->unregistrations;
        script->handler = nullptr;
        return {};
    }

    std::shared_ptr<Script> script;
};

} // namespace parlox::test
