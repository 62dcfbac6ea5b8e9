// The start-up transcript of the real binary, line by line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(Startup, PortsHeldByAnotherProgramAreReportedAndTheNodeRunsOn) {
    const int p2p_holder = hold_port(3018);
    const int rpc_holder = hold_port(8545);
    ASSERT_GE(p2p_holder, 0);
    ASSERT_GE(rpc_holder, 0);
    {
        NodeProcess node;
        expect_transcript(node);
        std::vector<std::string> errors;
        while (auto line = node.stderr_line(std::chrono::seconds(2))) errors.push_back(*line);
        ASSERT_EQ(errors.size(), 2u);
        const bool p2p_first = errors[0].find("3018") != std::string::npos;
        const std::string& p2p = p2p_first ? errors[0] : errors[1];
        const std::string& rpc = p2p_first ? errors[1] : errors[0];
        EXPECT_NE(p2p.find("[P2P]"), std::string::npos) << p2p;
        EXPECT_NE(p2p.find("3018"), std::string::npos) << p2p;
        EXPECT_NE(rpc.find("[RPC]"), std::string::npos) << rpc;
        EXPECT_NE(rpc.find("8545"), std::string::npos) << rpc;
        EXPECT_TRUE(node.running());
    }
    close(p2p_holder);
    close(rpc_holder);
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
