/*
 * Drives a Flood. The constructor opens every connection, each sending the opening, and only then
 * starts the single driver thread, since run reads every client from its first pass. Each pass of
 * run polls all sockets for one tick, reopens those the node closed, and sends the trickle to all
 * once an interval is due. The destructor sets stopping and joins, so the thread never outlives
 * the clients it uses.
 */
#include "tests/e2e/flood.h"

#include <poll.h>
#include <sys/socket.h>

#include <utility>

namespace kestrune::testsupport {
namespace {

// A closed connection is opened again at the next tick, so that a node that
// closes newcomers at once is not met with a busy loop of connects.
constexpr std::chrono::milliseconds kTick{100};
constexpr int kConnectTimeoutSeconds = 2;

}  // namespace

uint32_t address_in_group(uint8_t group, size_t index) {
    return (127u << 24) | (uint32_t{group} << 16) | static_cast<uint32_t>((index / 250) << 8) |
           static_cast<uint32_t>(index % 250 + 1);
}

Flood::Flood(Plan flood_plan) : plan(std::move(flood_plan)), clients(plan.connections) {
    for (size_t i = 0; i < clients.size(); ++i) open(i);
    driver = std::thread(&Flood::run, this);
}

Flood::~Flood() {
    stopping = true;
    driver.join();
}

void Flood::open(size_t index) {
    clients[index] =
        std::make_unique<LoopbackClient>(plan.port, kConnectTimeoutSeconds, address_in_group(plan.group, index));
    if (clients[index]->connected() && !plan.opening.empty()) clients[index]->send_all(plan.opening);
}

void Flood::run() {
    auto next_trickle = std::chrono::steady_clock::now() + plan.interval;
    std::vector<pollfd> watched(clients.size());
    while (!stopping) {
        for (size_t i = 0; i < clients.size(); ++i) watched[i] = {clients[i]->descriptor(), POLLIN, 0};
        ::poll(watched.data(), watched.size(), static_cast<int>(kTick.count()));
        for (size_t i = 0; i < clients.size() && !stopping; ++i) {
            bool closed = !clients[i]->connected();
            if (watched[i].revents != 0) {
                char scratch[512];
                const ssize_t n = ::recv(clients[i]->descriptor(), scratch, sizeof scratch, MSG_DONTWAIT);
                // EAGAIN means nothing to read right now, which is not a close; any bytes received
                // are thrown away.
                closed = closed || n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            }
            if (closed) {
                open(i);
                reopened_count.fetch_add(1);
            }
        }
        if (!plan.trickle.empty() && std::chrono::steady_clock::now() >= next_trickle) {
            for (const auto& client : clients)
                ::send(client->descriptor(), plan.trickle.data(), plan.trickle.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            // Advancing from the previous due time rather than from now keeps the trickles on a
            // fixed schedule when a pass runs late.
            next_trickle += plan.interval;
        }
    }
}

}  // namespace kestrune::testsupport
