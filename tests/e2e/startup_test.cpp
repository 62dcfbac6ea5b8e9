// The start-up transcript of the real binary, line by line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/node_process.h"
#include "testsupport/loopback_client.h"

namespace kestrune {
namespace {

using namespace kestrune::testsupport;

const std::string kRule(48, '=');

const std::vector<std::string> kTranscript = {
    kRule,
    "   KESTRUNE NETWORK - MAINNET v1.0.0            ",
    "   STATUS: INITIALIZING                         ",
    kRule,
    "[P2P] Network Active on port 3018 (TCP, unencrypted)",
    "[P2P] Listening on port 3018",
    "[RPC] JSON-RPC Interface active on port 8545",
    "[MAINNET] Genesis Hash: 8a94096591100b62...",
    "[SYSTEM] Network is LIVE. Waiting for peers...",
};

// `each_line` bounds the wait for each line; a node that loads a large
// nullifier file first takes longer to open its ports.
void expect_transcript(NodeProcess& node, std::chrono::milliseconds each_line = std::chrono::seconds(10)) {
    for (const std::string& expected : kTranscript) {
        const auto line = node.stdout_line(each_line);
        ASSERT_TRUE(line.has_value()) << "missing line: " << expected;
        EXPECT_EQ(*line, expected);
    }
    EXPECT_FALSE(node.stdout_line(std::chrono::milliseconds(300)).has_value()) << "unexpected extra output";
}

TEST(Startup, PrintsItsTranscriptIntoAPipeAndKeepsRunning) {
    NodeProcess node;
    expect_transcript(node);
    EXPECT_FALSE(node.stderr_line(std::chrono::milliseconds(100)).has_value());
    EXPECT_TRUE(node.running());
    EXPECT_FALSE(std::filesystem::exists(node.directory() / "mainnet_data")) << "the data folder is never created";
}

// Standard error's lines until none comes for `quiet`, sorted: the two
// services write theirs from threads of their own.
std::vector<std::string> error_lines(NodeProcess& node, std::chrono::milliseconds quiet) {
    std::vector<std::string> lines;
    while (auto line = node.stderr_line(quiet)) lines.push_back(*line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(Startup, PortsHeldByAnotherProgramAreReportedAndTakenUpOnceFree) {
    const int p2p_holder = hold_port(3018);
    const int rpc_holder = hold_port(8545);
    ASSERT_GE(p2p_holder, 0);
    ASSERT_GE(rpc_holder, 0);
    NodeProcess node;
    expect_transcript(node);
    EXPECT_EQ(error_lines(node, std::chrono::seconds(2)),
              (std::vector<std::string>{"[P2P] Cannot listen on port 3018: Address already in use",
                                        "[RPC] Cannot listen on port 8545: Address already in use"}));
    EXPECT_TRUE(node.running());

    close(p2p_holder);
    close(rpc_holder);
    // Each service tries its port again every second.
    std::vector<std::string> taken_up;
    for (int i = 0; i < 2; ++i) taken_up.push_back(node.stderr_line(std::chrono::seconds(5)).value_or("none"));
    std::sort(taken_up.begin(), taken_up.end());
    EXPECT_EQ(taken_up,
              (std::vector<std::string>{"[P2P] Now listening on port 3018", "[RPC] Now listening on port 8545"}));
    EXPECT_NE(request_reply(8545, "getmininginfo").find("\"active_miners\":1"), std::string::npos);
    LoopbackClient peer(3018);
    EXPECT_TRUE(peer.connected());
    EXPECT_FALSE(node.stderr_line(std::chrono::milliseconds(1500)).has_value()) << "said once";
}

// A second node started in another folder fails on both ports, as a program
// that holds them would make it, and leaves every call to the first.
TEST(Startup, ASecondInstanceCannotShareEitherPort) {
    NodeProcess first;
    for (size_t i = 0; i < kTranscript.size(); ++i) ASSERT_TRUE(first.stdout_line().has_value());
    ASSERT_TRUE(wait_until_listening(8545));
    ASSERT_TRUE(wait_until_listening(3018));
    NodeProcess second;
    expect_transcript(second);
    EXPECT_EQ(error_lines(second, std::chrono::seconds(2)),
              (std::vector<std::string>{"[P2P] Cannot listen on port 3018: Address already in use",
                                        "[RPC] Cannot listen on port 8545: Address already in use"}));
    for (int call = 0; call < 40; ++call)
        EXPECT_NE(request_reply(8545, "getmininginfo").find("\"active_miners\":1"), std::string::npos) << call;
    EXPECT_TRUE(second.running());
}

// A sparse file claims far more records than the node may hold, but its
// holes read as one zero record: the node loads it at once, within an
// address-space limit a quarter of the file's length, and serves.
TEST(Startup, ASparseNullifierFileLargerThanMemoryLoadsAndTheNodeServes) {
    if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
    constexpr off_t kSparseBytes = off_t{8} << 30;
    NodeProcess node({.with_data_dir = true,
                      .address_space_limit = uint64_t{2} << 30,
                      .prepare = [](const std::filesystem::path& directory) {
                          const std::string path = (directory / "mainnet_data" / "nullifiers.db").string();
                          const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                          ASSERT_GE(file, 0);
                          EXPECT_EQ(::ftruncate(file, kSparseBytes), 0);
                          ::close(file);
                      }});
    if (!node.skip_reason().empty()) GTEST_SKIP() << node.skip_reason();
    expect_transcript(node, std::chrono::minutes(2));
    EXPECT_FALSE(node.stderr_line(std::chrono::milliseconds(100)).has_value());
    ASSERT_TRUE(wait_until_listening(8545));
    const std::string reply = request_reply(8545, "POST / HTTP/1.1\r\n\r\n{\"method\":\"getblockchaininfo\"}");
    EXPECT_NE(reply.find("\"result\":{\"blocks\":0,"), std::string::npos) << reply;
    EXPECT_TRUE(node.running());
}

}  // namespace
}  // namespace kestrune
