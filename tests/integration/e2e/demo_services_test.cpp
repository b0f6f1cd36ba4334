// The console demo's services on their own, which only the Linux build has.

#include "support/run_program.hpp"
#include "support/test_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace parlox {
namespace {

namespace fs = std::filesystem;

// They take a file to write; an option is never taken for one.
TEST(DemoServices, AnswerHelpAndRefuseOptionsWithoutWritingAFile) {
    test::TestFolder folder;
    const auto& m_out = folder.path();
    struct Case {
        const char* arguments;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {"--help", 0, "Usage: parlox-demo-services CONFIG_FILE [TRANSCRIPT]"},
        {"-h", 0, "Usage: parlox-demo-services CONFIG_FILE [TRANSCRIPT]"},
        {"--config x.json", 2, "Usage: parlox-demo-services CONFIG_FILE [TRANSCRIPT]"},
        {"", 2, "Usage: parlox-demo-services CONFIG_FILE [TRANSCRIPT]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Bounded: a program that took the option for its file would serve until stopped.
        auto run = test::run_program("cd " + m_out.string() + " && timeout 20 " +
                                     PARLOX_DEMO_SERVICES + " " + c.arguments);
        const auto& output = run.output;
        EXPECT_EQ(run.status, c.status) << output;
        EXPECT_TRUE(output.starts_with(c.said)) << output;
        EXPECT_TRUE(fs::is_empty(m_out)) << output;
    }
}

} // namespace
} // namespace parlox
