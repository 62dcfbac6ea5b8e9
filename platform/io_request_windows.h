// One overlapped request to the system on a socket: an accept, a receive or
// a send. Its OVERLAPPED must stay where it is until the completion port has
// reported the request, however the request ended.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <type_traits>

namespace kestrune::platform {

struct IoRequest {
    enum class Kind : uint8_t { accept, receive, send };

    IoRequest(Kind request_kind, uint64_t owner_id) : kind(request_kind), owner(owner_id) {}

    // The start of an overlapped request: nothing left from the last one.
    OVERLAPPED* start() {
        overlapped = OVERLAPPED{};
        in_flight = true;
        return &overlapped;
    }

    // The request that `reported` belongs to.
    static IoRequest& of(OVERLAPPED* reported) { return *reinterpret_cast<IoRequest*>(reported); }

    OVERLAPPED overlapped{};  // first, so that a reported OVERLAPPED is its request
    const Kind kind;
    const uint64_t owner;  // the connection or listener it was made for
    bool in_flight = false;
};

static_assert(std::is_standard_layout_v<IoRequest>, "a reported OVERLAPPED must convert to its IoRequest");

}  // namespace kestrune::platform
