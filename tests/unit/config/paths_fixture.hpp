#pragma once

#include "parlox/config/paths.hpp"
#include "support/test_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace parlox {

namespace fs = std::filesystem;

// The variable that names the roaming folder on this system, for the shared cases.
extern const char* const roaming_variable;

// A temporary folder tree and an environment that only knows what a test tells it.
class Paths : public testing::Test {
protected:
    void SetUp() override {
        m_env.variable = [this](std::string_view name) -> std::optional<std::string> {
            auto found = m_variables.find(std::string(name));
            if (found == m_variables.end())
                return std::nullopt;
            return found->second;
        };
        m_env.working_dir = make_dir("work");
        m_env.executable_dir = make_dir("tree/build/debug/bin");
    }
    fs::path make_dir(const fs::path& relative) {
        fs::create_directories(m_root / relative);
        return m_root / relative;
    }
    fs::path touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "{}";
        return path;
    }

    test::TestFolder m_folder;
    const fs::path& m_root = m_folder.path();
    std::map<std::string, std::string> m_variables;
    PathEnvironment m_env;
};

} // namespace parlox
