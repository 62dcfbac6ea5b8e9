// What the end-to-end tests of the running node share: its ports, the reply
// a probe expects, and a fixture that starts the node and waits until both
// services listen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/node_process.h"

namespace kestrune::testsupport {

constexpr uint16_t kRpcPort = 8545;
constexpr uint16_t kPeerPort = 3018;
constexpr int kStartupLines = 9;

inline const std::string kChainInfoBody = R"({"jsonrpc":"2.0","result":{"blocks":0,"bestblockhash":")" +
                                          std::string(128, '0') + R"(","difficulty":"1fffffff"},"id":1})";

inline std::string http_reply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

class RunningNode : public ::testing::Test {
protected:
    explicit RunningNode(NodeProcess::Options options = {}) : node_(options) {}

    void SetUp() override {
        if (!node_.skip_reason().empty()) GTEST_SKIP() << node_.skip_reason();
        for (int i = 0; i < kStartupLines; ++i) ASSERT_TRUE(node_.stdout_line().has_value()) << "start-up line " << i;
        ASSERT_TRUE(wait_until_listening(kRpcPort));
        ASSERT_TRUE(wait_until_listening(kPeerPort));
    }
    NodeProcess node_;
};

}  // namespace kestrune::testsupport
