// The overlay's hook-up: what it shows of the captions, and the address it keeps in the data
// folder across starts.

#include "parlox/app/captions_overlay.hpp"

#include "support/test_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace parlox::app {
namespace {

using overlay::OverlayLine;
using studio::CaptionLine;
using studio::Speaker;

// Checks the overlay in two halves. The first feeds captions to overlay_lines and compares which
// lines come out and in what order. The second starts overlay servers on one data folder, again
// and again, to see which address is kept, replaced or served without being stored. The address
// file in that folder is what links one start to the next.
CaptionLine line(std::string id, std::string source, std::string target,
                 Speaker speaker = Speaker::Me) {
    return {.id = std::move(id),
            .source = std::move(source),
            .target = std::move(target),
            .speaker = speaker};
}

TEST(OverlayLines, TakesTheSpeakersOwnLinesAndTheDraft) {
    struct Case {
        const char* name;
        studio::Captions captions;
        std::vector<OverlayLine> lines;
    };
    // A line is dropped when both texts are empty, not when one is: "d" has no source and still
    // appears. The peer's draft never appears.
    const Case cases[] = {
        {"nothing yet", {}, {}},
        {"peer lines and empty lines stay out",
         {.lines = {line("a", "你好", "Hello"), line("b", "Hi", "嗨", Speaker::Peer),
                    line("c", "", ""), line("d", "", "Seven")}},
         {{"a", "你好", "Hello"}, {"d", "", "Seven"}}},
        {"the draft comes last",
         {.lines = {line("a", "一", "One")}, .draft = "二", .peer_draft = "two"},
         {{"a", "一", "One"}, {"draft", "二", ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlay_lines(c.captions), c.lines) << c.name;
}

TEST(OverlayLines, KeepsTheNewestTen) {
    studio::Captions captions;
    for (int i = 0; i < 15; ++i)
        captions.lines.push_back(line(std::to_string(i), "s", ""));
    captions.lines.push_back(line("peer", "p", "", Speaker::Peer));
    auto lines = overlay_lines(captions);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front().id, "5");
    EXPECT_EQ(lines.back().id, "14");

    captions.draft = "d";
    lines = overlay_lines(captions);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front().id, "6");
    EXPECT_EQ(lines.back().id, "draft");
}

class OverlayStart : public testing::Test {
protected:
    // Each call stands for one start of the program, with the same folder and conversation.
    Result<std::unique_ptr<overlay::OverlayServer>> start() {
        return start_overlay(m_runtime.executor(), m_folder.path(), m_conversation, m_errors);
    }

    Runtime m_runtime{2};
    test::TestFolder m_folder;
    std::shared_ptr<studio::SharedConversation> m_conversation =
        std::make_shared<studio::SharedConversation>();
    std::ostringstream m_errors;
};

TEST_F(OverlayStart, KeepsItsAddressAcrossStarts) {
    auto first = start();
    ASSERT_TRUE(first) << first.error();
    const auto url = (*first)->url();
    const auto file = m_folder / overlay::address_file_name;
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits. The file holds the token, so nobody but its owner may
    // read it.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Taken while the first one runs: the second start serves elsewhere and keeps that.
    auto second = start();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE((*second)->port(), (*first)->port());
    EXPECT_EQ((*second)->address().token, (*first)->address().token);
    const auto moved = (*second)->url();
    // Both servers must be gone before the third start, or the kept port would still be taken.
    first->reset();
    second->reset();

    auto third = start();
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ((*third)->url(), moved);
    EXPECT_EQ(m_errors.str(), "");
}

TEST_F(OverlayStart, ADamagedFileMeansANewTokenAndNoFuss) {
    std::ofstream(m_folder / overlay::address_file_name) << "{\"token\": 12";
    auto started = start();
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(m_errors.str(), "");
    // The new address has replaced the damaged content, so the next start will find it.
    EXPECT_EQ(overlay::kept_address(m_folder / overlay::address_file_name), (*started)->address());
}

TEST_F(OverlayStart, ServesWhenTheAddressCannotBeKept) {
    // A directory in the file's place makes storing fail whatever rights the test runs with.
    std::filesystem::create_directory(m_folder / overlay::address_file_name);
    auto started = start();
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(m_errors.str().starts_with("parlox: 保存字幕叠加地址失败：")) << m_errors.str();
    // The message may end up in a log, so the token must not be part of it.
    EXPECT_EQ(m_errors.str().find((*started)->address().token), std::string::npos);

    // A new address that cannot be kept is not taken: a restart would bring the old back.
    const auto url = (*started)->url();
    auto renewed = renew_overlay_address(**started, m_folder.path());
    EXPECT_FALSE(renewed);
    EXPECT_EQ((*started)->url(), url);
}

} // namespace
} // namespace parlox::app
