/*
 * Gives a test a scratch folder that lives as long as its object, and helpers that read and write
 * whole files byte for byte.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

namespace parlox::test {

// A fresh, uniquely named folder for one test, removed with everything in it afterwards.
class TestFolder {
public:
    // A random name that nothing has yet: making the folder fails when another has it.
    TestFolder() {
        std::random_device random;
        auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto name = "parlox-test-" + std::to_string(random()) + std::to_string(random());
            std::error_code error;
            // False without an error also means the folder already existed, so only the object
            // that really made it takes the name; everything else leads to another try.
            if (std::filesystem::create_directory(base / name, error)) {
                m_path = base / name;
                return;
            }
        }
        // Marks the test failed but lets it run on, since the fatal FAIL() cannot be used in a
        // constructor.
        ADD_FAILURE() << "cannot make a temporary folder";
    }
    ~TestFolder() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor, which would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy's destructor would remove the folder while the other object still uses it.
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return m_path / name;
    }

private:
    std::filesystem::path m_path;
};

// A file that cannot be opened reads as "", just like an empty one.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    // The temporary stream closes at the end of the statement, so the text has left its buffer on
    // return; earlier content is replaced.
    std::ofstream(path, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace parlox::test
