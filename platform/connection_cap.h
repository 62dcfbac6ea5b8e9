// The cap on connections that every loop thread of one service counts
// against, so that no thread stops accepting while the service has room.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace kestrune::platform {

class ConnectionCap {
public:
    explicit ConnectionCap(size_t limit) : limit_(limit) {}

    // Takes a place if one is free.
    bool try_take() {
        size_t now = held_.load();
        do {
            if (now >= limit_.load()) return false;
        } while (!held_.compare_exchange_weak(now, now + 1));
        return true;
    }
    // Takes a place whether one is free or not: a newcomer that replaces a
    // held connection.
    void take() { held_.fetch_add(1); }
    void give_back() { held_.fetch_sub(1); }

    bool full() const { return held_.load() >= limit_.load(); }
    size_t held() const { return held_.load(); }
    size_t limit() const { return limit_.load(); }
    void set_limit(size_t limit) { limit_.store(limit); }

private:
    std::atomic<size_t> limit_;
    std::atomic<size_t> held_{0};
};

// The place of one newcomer under the cap, given back unless the newcomer
// is admitted.
class TakenPlace {
public:
    explicit TakenPlace(ConnectionCap& counted_in) : cap(counted_in) {}
    ~TakenPlace() {
        if (taken) cap.give_back();
    }
    // A place travels with its newcomer from the thread that accepted it.
    TakenPlace(TakenPlace&& other) noexcept : cap(other.cap), taken(std::exchange(other.taken, false)) {}
    TakenPlace(const TakenPlace&) = delete;
    TakenPlace& operator=(const TakenPlace&) = delete;
    TakenPlace& operator=(TakenPlace&&) = delete;

    bool try_take() { return taken = cap.try_take(); }
    // Takes the place of a held connection that has just been closed.
    void take() {
        cap.take();
        taken = true;
    }
    // Holds a place that was taken for this newcomer on another thread (the
    // one that accepted it and handed it over).
    void adopt() { taken = true; }
    bool is_taken() const { return taken; }
    // The newcomer holds the place now; its closing gives it back.
    void keep() { taken = false; }

private:
    ConnectionCap& cap;
    bool taken = false;
};

}  // namespace kestrune::platform
