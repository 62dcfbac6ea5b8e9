// Waiting until a server in this process has read what a loopback client
// sent, for tests that must know a receive took some bytes on their own
// before the next bytes are sent.
#pragma once

#include <chrono>

#include "testsupport/loopback_client.h"

namespace kestrune::testsupport {

#ifdef _WIN32
// Why tests that need it skip on Windows.
inline constexpr char kServerReadsUnseen[] =
    "Windows shows a program no socket's queues, so what the server has read cannot be waited for";
#else
// Waits (at most `limit`) until every byte `client` has sent is acknowledged
// by the server's kernel and taken from the server's receive queue, as the
// system's TCP table shows them; false when the limit passes first.
bool wait_until_server_read(const LoopbackClient& client, std::chrono::milliseconds limit = std::chrono::seconds(10));
#endif

}  // namespace kestrune::testsupport
