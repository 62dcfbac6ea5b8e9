// A hostile client for the end-to-end tests: many connections from one
// address group, each sending an opening and then a few bytes now and then,
// and each opened again as soon as the node closes it. One thread drives
// them all; it stops when the object goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "testsupport/loopback_client.h"

namespace kestrune::testsupport {

// An address of 127.`group`.0.0/16, different for each `index`.
uint32_t address_in_group(uint8_t group, size_t index);

class Flood {
public:
    struct Plan {
        uint16_t port = 0;
        size_t connections = 0;
        uint8_t group = 10;             // connections come from 127.group.x.y
        std::string_view opening = {};  // sent on every connection as it opens
        std::string_view trickle = {};  // sent on each every `interval`; nothing when empty
        std::chrono::milliseconds interval{1000};
    };

    explicit Flood(Plan plan);
    ~Flood();
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    // Connections the node closed and the flood opened again.
    size_t reopened() const { return reopened_count.load(); }

private:
    void run();
    void open(size_t index);

    const Plan plan;
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    std::atomic<bool> stopping{false};
    std::atomic<size_t> reopened_count{0};
    std::thread driver;
};

}  // namespace kestrune::testsupport
