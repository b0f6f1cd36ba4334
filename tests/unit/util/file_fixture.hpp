/*
 * Fixtures and plain stream helpers for the file tests, so that files are set up and checked
 * without the read and write functions under test.
 */
#pragma once

#include "parlox/util/file.hpp"
#include "parlox/util/path.hpp"
#include "support/test_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace parlox {

namespace fs = std::filesystem;

inline std::string contents_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put_file(const fs::path& path, std::string_view content) {
    // The unnamed stream closes at the end of this statement, so the content is written out before
    // the caller goes on.
    std::ofstream(path, std::ios::binary) << content;
}

class AtomicWrite : public testing::Test {
protected:
    // The names in the folder, so a leftover temporary file shows.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_folder))
            found.insert(path_to_utf8(entry.path().filename()));
        return found;
    }

    test::TestFolder m_scratch;
    // Initialised from m_scratch, so it must stay declared after it: members are built in order of
    // declaration.
    const fs::path& m_folder = m_scratch.path();
};

class ReadFile : public AtomicWrite {};

} // namespace parlox
