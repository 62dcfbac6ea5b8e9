// Chain state store: the state root, a commit beside a million spent
// nullifiers, the start-up load of a million-record nullifier file and the
// sort of the loaded records. Each
// stands beside a baseline; run with bench/print_ratios.py to see ratios.
// The program works in a temporary directory of its own and removes it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chain/record_sort.h"
#include "chain/state_db.h"
#include "console/console.h"
#include "core/hash.h"
#include "testsupport/temp_directory.h"

namespace {

namespace fs = std::filesystem;
namespace console = kestrune::console;
using kestrune::Commitment;
using kestrune::Hash32;
using kestrune::Hash64;
using kestrune::state::StateDB;

constexpr char kNullifierFile[] = "mainnet_data/nullifiers.db";

// Deterministic, well-spread bytes (splitmix64).
class Filler {
public:
    explicit Filler(uint64_t seed) : state_(seed) {}

    template <typename Array>
    Array next() {
        Array out;
        for (size_t i = 0; i < out.size(); i += 8) {
            uint64_t z = (state_ += 0x9e3779b97f4a7c15);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
            z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
            z ^= z >> 31;
            for (size_t j = 0; j < 8 && i + j < out.size(); ++j) out[i + j] = static_cast<uint8_t>(z >> (8 * j));
        }
        return out;
    }

private:
    uint64_t state_;
};

// A nullifier file of `count` distinct records in no particular order.
void write_nullifier_file(size_t count) {
    fs::create_directories("mainnet_data");
    Filler filler(1);
    std::ofstream out(kNullifierFile, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < count; ++i) {
        const Hash32 record = filler.next<Hash32>();
        out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    }
}

// The commit lines are not what is measured.
class QuietConsole {
public:
    QuietConsole() : saved_(console::replace_sink(console::Stream::out, [](std::string_view) { return true; })) {}
    ~QuietConsole() {
        console::flush();
        console::replace_sink(console::Stream::out, std::move(saved_));
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    console::Sink saved_;
};

std::vector<kestrune::TxOutput> notes(size_t count) {
    Filler filler(2);
    std::vector<kestrune::TxOutput> outputs(count);
    for (auto& output : outputs) output.commitment = filler.next<Commitment>();
    return outputs;
}

void BM_StateRoot(benchmark::State& state) {
    fs::remove_all("mainnet_data");
    StateDB db;
    for (const auto& output : notes(static_cast<size_t>(state.range(0)))) db.add_note(output);
    for (auto _ : state) benchmark::DoNotOptimize(db.get_root());
}
BENCHMARK(BM_StateRoot)->Arg(100000)->Unit(benchmark::kMillisecond);

// The root over the same leaves, already sorted, without the store.
void BM_StateRoot_Baseline(benchmark::State& state) {
    std::vector<Hash32> leaves;
    for (const auto& output : notes(static_cast<size_t>(state.range(0)))) {
        Hash32 leaf;
        std::copy_n(output.commitment.begin(), leaf.size(), leaf.begin());
        leaves.push_back(leaf);
    }
    std::sort(leaves.begin(), leaves.end());
    for (auto _ : state) benchmark::DoNotOptimize(kestrune::hash::calculate_mmr_root(leaves));
}
BENCHMARK(BM_StateRoot_Baseline)->Arg(100000)->Unit(benchmark::kMillisecond);

// Each commit follows 100 new spends; the counter shows the file growth per
// commit, which must be those 100 records whatever the size of the set.
void commit_beside(benchmark::State& state, size_t already_spent) {
    constexpr size_t kNewPerCommit = 100;
    fs::remove_all("mainnet_data");
    write_nullifier_file(already_spent);
    StateDB db;
    Filler filler(3);  // draws apart from the file's
    const QuietConsole quiet;
    const uintmax_t size_before = fs::file_size(kNullifierFile);
    uint64_t height = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < kNewPerCommit; ++i) db.mark_spent(filler.next<Hash32>());
        state.ResumeTiming();
        db.commit_block(++height, Hash64{});
    }
    const double growth = static_cast<double>(fs::file_size(kNullifierFile) - size_before);
    state.counters["file_growth_bytes_per_commit"] = growth / static_cast<double>(state.iterations());
}

void BM_Commit(benchmark::State& state) { commit_beside(state, static_cast<size_t>(state.range(0))); }
BENCHMARK(BM_Commit)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The same commits with nothing spent before them.
void BM_Commit_Baseline(benchmark::State& state) { commit_beside(state, 0); }
BENCHMARK(BM_Commit_Baseline)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_LoadNullifiers(benchmark::State& state) {
    fs::remove_all("mainnet_data");
    write_nullifier_file(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const StateDB db;
        benchmark::DoNotOptimize(&db);
    }
}
BENCHMARK(BM_LoadNullifiers)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Reading the same file's bytes into memory, with nothing built from them.
void BM_LoadNullifiers_Baseline(benchmark::State& state) {
    fs::remove_all("mainnet_data");
    write_nullifier_file(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::ifstream in(kNullifierFile, std::ios::binary);
        std::vector<char> bytes(fs::file_size(kNullifierFile));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_LoadNullifiers_Baseline)->Arg(1000000)->Unit(benchmark::kMillisecond);

std::vector<Hash32> spread_records(size_t count) {
    Filler filler(4);
    std::vector<Hash32> records(count);
    for (Hash32& record : records) record = filler.next<Hash32>();
    return records;
}

// Sorts a fresh copy of the same records in each iteration.
template <typename Sort>
void time_sort(benchmark::State& state, Sort sort) {
    const std::vector<Hash32> records = spread_records(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Hash32> sorting = records;
        state.ResumeTiming();
        sort(sorting.data(), sorting.data() + sorting.size());
        benchmark::DoNotOptimize(sorting.data());
    }
}

// The in-place radix sort that orders the loaded spent set.
void BM_SortRecords(benchmark::State& state) { time_sort(state, kestrune::state::sort_records); }
BENCHMARK(BM_SortRecords)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

// The same records through std::sort.
void BM_SortRecords_Baseline(benchmark::State& state) {
    time_sort(state, [](Hash32* first, Hash32* last) { std::sort(first, last); });
}
BENCHMARK(BM_SortRecords_Baseline)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const kestrune::testsupport::TempWorkdir workdir("kestrune-chain-bench");

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
