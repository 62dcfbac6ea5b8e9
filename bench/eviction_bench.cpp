// The peer listener's choice of whom a newcomer displaces, at 1 000, 10 000
// and 32 752 peers (the most the node holds under a 65 536-descriptor
// limit). One iteration is one newcomer at a full listener: the time passes,
// the choice, the displaced peer leaves and the newcomer joins. The
// baseline copies the peers' records and sorts them once by connection
// time, a floor of what choosing over a fresh snapshot costs. Run with
// bench/print_ratios.py to see ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "net/peer_eviction.h"

namespace {

using kestrune::net::PeerRanking;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Record {
    uint64_t id;
    Clock::time_point connected_at;
    Clock::time_point last_frame;
    uint32_t group;
};

// `peers` connected over the last hour from 200 attacker groups and many
// single honest ones; one in twenty has sent a frame.
std::vector<Record> full_listener(size_t peers, Clock::time_point now) {
    std::mt19937 random(1);
    std::vector<Record> records;
    for (size_t i = 0; i < peers; ++i) {
        const auto connected_at = now - 3600s + std::chrono::milliseconds(3600000 * i / peers);
        const uint32_t group = i % 3 == 0 ? static_cast<uint32_t>(0x100 + i) : static_cast<uint32_t>(random() % 200);
        const auto last_frame = i % 20 == 0 ? connected_at + 1s : Clock::time_point{};
        records.push_back({i + 1, connected_at, last_frame, group});
    }
    return records;
}

void BM_NewcomerAtFullListener(benchmark::State& state) {
    const auto peers = static_cast<size_t>(state.range(0));
    Clock::time_point now = Clock::time_point{} + 100000s;
    PeerRanking ranking;
    for (const Record& record : full_listener(peers, now)) {
        ranking.add(record.id, record.connected_at, record.group);
        if (record.last_frame != Clock::time_point{}) ranking.record_frame(record.id, record.last_frame);
    }
    uint64_t next_id = peers + 1;
    for (auto _ : state) {
        now += 5ms;  // 200 newcomers a second
        ranking.pass_time(now);
        const auto evicted = ranking.choose_peer_to_evict();
        benchmark::DoNotOptimize(evicted);
        if (evicted) ranking.remove(*evicted);
        ranking.add(next_id, now, static_cast<uint32_t>(next_id % 200));
        ++next_id;
    }
}

void BM_NewcomerAtFullListener_Baseline(benchmark::State& state) {
    const auto peers = static_cast<size_t>(state.range(0));
    const std::vector<Record> records = full_listener(peers, Clock::time_point{} + 100000s);
    for (auto _ : state) {
        std::vector<Record> snapshot = records;
        std::sort(snapshot.begin(), snapshot.end(), [](const Record& a, const Record& b) {
            return std::tie(a.connected_at, a.id) < std::tie(b.connected_at, b.id);
        });
        benchmark::DoNotOptimize(snapshot.data());
    }
}

BENCHMARK(BM_NewcomerAtFullListener)->Arg(1000)->Arg(10000)->Arg(32752);
BENCHMARK(BM_NewcomerAtFullListener_Baseline)->Arg(1000)->Arg(10000)->Arg(32752);

}  // namespace

BENCHMARK_MAIN();
