// The start-up transcript of the real binary, line by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/node_process.h"

namespace kestrune::testing {
namespace {

const std::string kRule(48, '=');

std::vector<std::string> expected_transcript() {
    return {
        kRule,
        "   KESTRUNE NETWORK - MAINNET v1.0.0            ",
        "   STATUS: INITIALIZING                         ",
        kRule,
        "[MAINNET] Genesis Hash: 8a94096591100b62...",
        "[SYSTEM] Network is LIVE. Waiting for peers...",
    };
}

TEST(Startup, PrintsItsTranscriptIntoAPipeAndKeepsRunning) {
    NodeProcess node;
    for (const std::string& expected : expected_transcript()) {
        const auto line = node.stdout_line();
        ASSERT_TRUE(line.has_value()) << "missing line: " << expected;
        EXPECT_EQ(*line, expected);
    }
    EXPECT_FALSE(node.stdout_line(std::chrono::milliseconds(300)).has_value()) << "unexpected extra output";
    EXPECT_TRUE(node.running());
    EXPECT_FALSE(std::filesystem::exists(node.directory() / "mainnet_data")) << "the data folder is never created";
}

}  // namespace
}  // namespace kestrune::testing
