// The SHAKE computations of the vector paths: W independent Keccak-f[1600]
// states side by side, lane i of every state in one vector. Each path's file
// defines KECCAK_FN (its target attribute) and a vector type `Ops`, then
// includes this file inside its own namespace, so the round structure is
// written once and compiled once per instruction set.
//
// Ops provides: kWays; kRegisters, the vector registers of its instruction
// set; V; xor2(a, b); xor3(a, b, c); chi(a, b, c) = a ^ (~b & c); rotate<N>(v);
// broadcast(u64); zero(); gather(in, at) = the 64-bit words at in[i] + at;
// store_words(v, words) = the W words of v; store_transposed(lanes, out,
// offset, count) = lanes [0, count) of state i to out[i] + offset.
//
// No include guard: included once per path, on purpose, inside a namespace,
// so the includer first includes what this uses: <algorithm>, <array>,
// <cstring>, <initializer_list>, <span>, <utility> and "pqsig/wiped.h".

// The steps of a round are always merged into the permutation: left to
// itself the compiler calls them, and each call spills the whole state.
#define KECCAK_INLINE inline __attribute__((always_inline))

namespace keccak_lanes {

constexpr size_t kLanes = 25;

// Rotation of lane i = x + 5y: the offsets (t+1)(t+2)/2 along the walk that defines rho.
constexpr std::array<int, kLanes> make_rho() {
    std::array<int, kLanes> r{};
    size_t x = 1, y = 0;
    for (int t = 0; t < 24; ++t) {
        r[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
        const size_t next_y = (2 * x + 3 * y) % 5;
        x = y;
        y = next_y;
    }
    return r;
}

// Round constants from the degree-8 LFSR x^8 + x^6 + x^5 + x^4 + 1.
constexpr std::array<uint64_t, 24> make_round_constants() {
    std::array<uint64_t, 24> rc{};
    uint8_t lfsr = 1;
    for (size_t round = 0; round < 24; ++round) {
        for (int j = 0; j < 7; ++j) {
            if (lfsr & 1) rc[round] |= uint64_t{1} << ((1 << j) - 1);
            lfsr = static_cast<uint8_t>((lfsr << 1) ^ ((lfsr & 0x80) ? 0x71 : 0));
        }
    }
    return rc;
}

constexpr std::array<int, kLanes> kRho = make_rho();
constexpr std::array<uint64_t, 24> kRoundConstants = make_round_constants();
static_assert(kRoundConstants[0] == 1 && kRoundConstants[23] == 0x8000000080008008ull);
static_assert(kRho[1] == 1 && kRho[24] == 14);

using V = Ops::V;
constexpr size_t kWays = Ops::kWays;

// pi moves lane (x, y) to (y, 2x + 3y); this is the lane that lands on (x', y').
constexpr size_t source_lane(size_t xp, size_t yp) { return (3 * (yp + 2 * xp)) % 5 + 5 * xp; }

// With 32 vector registers the whole state stays in registers: the rounds
// work on a local array indexed only by constants, all 24 unrolled, and pi
// costs nothing, since it only renames lanes. Written as folds over
// compile-time indices so that every rotation is an immediate.

// theta: every lane of column x takes the parities of columns x - 1 and x + 1
// (the latter rotated), one three-input operation per lane.
template <size_t X, size_t... Y>
KECCAK_FN KECCAK_INLINE void theta_column(V* a, const V* parity, std::index_sequence<Y...>) {
    const V right = Ops::template rotate<1>(parity[(X + 1) % 5]);
    ((a[X + 5 * Y] = Ops::xor3(a[X + 5 * Y], parity[(X + 4) % 5], right)), ...);
}

template <size_t... X>
KECCAK_FN KECCAK_INLINE void theta(V* a, std::index_sequence<X...>) {
    V parity[5];
    ((parity[X] = Ops::xor3(Ops::xor3(a[X], a[X + 5], a[X + 10]), a[X + 15], a[X + 20])), ...);
    (theta_column<X>(a, parity, std::make_index_sequence<5>{}), ...);
}

template <size_t... I>
KECCAK_FN KECCAK_INLINE void rho_pi(const V* a, V* b, std::index_sequence<I...>) {
    ((b[I] = Ops::template rotate<kRho[source_lane(I % 5, I / 5)]>(a[source_lane(I % 5, I / 5)])), ...);
}

template <size_t... I>
KECCAK_FN KECCAK_INLINE void chi(V* a, const V* b, std::index_sequence<I...>) {
    ((a[I] = Ops::chi(b[I], b[(I + 1) % 5 + I / 5 * 5], b[(I + 2) % 5 + I / 5 * 5])), ...);
}

KECCAK_FN KECCAK_INLINE void round_in_registers(V* a, uint64_t rc) {
    theta(a, std::make_index_sequence<5>{});
    V b[kLanes];
    rho_pi(a, b, std::make_index_sequence<kLanes>{});
    chi(a, b, std::make_index_sequence<kLanes>{});
    a[0] = Ops::xor2(a[0], Ops::broadcast(rc));
}

template <size_t... R>
KECCAK_FN KECCAK_INLINE void rounds_in_registers(V* a, std::index_sequence<R...>) {
    (round_in_registers(a, kRoundConstants[R]), ...);
}

// With 16 the state cannot stay in registers, and unrolled rounds spill
// worse than a loop that reads the state from memory: each round goes from
// one copy to another, an output plane (row y' of five lanes) at a time, with
// theta's column parity, rho, pi and chi fused so that only a handful of
// lanes are live at once.
template <size_t Y, size_t... X>
KECCAK_FN KECCAK_INLINE void plane(const V* a, V* out, const V* d, std::index_sequence<X...>) {
    const V b[5] = {
        Ops::template rotate<kRho[source_lane(X, Y)]>(Ops::xor2(a[source_lane(X, Y)], d[source_lane(X, Y) % 5]))...};
    ((out[X + 5 * Y] = Ops::chi(b[X], b[(X + 1) % 5], b[(X + 2) % 5])), ...);
}

template <size_t... Y>
KECCAK_FN KECCAK_INLINE void planes(const V* a, V* out, const V* d, std::index_sequence<Y...>) {
    (plane<Y>(a, out, d, std::make_index_sequence<5>{}), ...);
}

template <size_t... X>
KECCAK_FN KECCAK_INLINE void theta_parity(const V* a, V* d, std::index_sequence<X...>) {
    V c[5];
    ((c[X] = Ops::xor3(Ops::xor3(a[X], a[X + 5], a[X + 10]), a[X + 15], a[X + 20])), ...);
    ((d[X] = Ops::xor2(c[(X + 4) % 5], Ops::template rotate<1>(c[(X + 1) % 5]))), ...);
}

KECCAK_FN KECCAK_INLINE void round_through_memory(const V* a, V* out, uint64_t rc) {
    V d[5];
    theta_parity(a, d, std::make_index_sequence<5>{});
    planes(a, out, d, std::make_index_sequence<5>{});
    out[0] = Ops::xor2(out[0], Ops::broadcast(rc));
}

// Keccak-f[1600] on W states.
KECCAK_FN void permute(V* state) {
    if constexpr (Ops::kRegisters >= 32) {
        V a[kLanes];
        std::copy(state, state + kLanes, a);
        rounds_in_registers(a, std::make_index_sequence<kRoundConstants.size()>{});
        std::copy(a, a + kLanes, state);
    } else {
        // 24 rounds, so the result lands back in the state.
        V scratch[kLanes];
        for (size_t r = 0; r < kRoundConstants.size(); r += 2) {
            round_through_memory(state, scratch, kRoundConstants[r]);
            round_through_memory(scratch, state, kRoundConstants[r + 1]);
        }
    }
}

// The first n (at most 8) bytes of a word; a whole word, the common case,
// is one store rather than a copy of variable length.
KECCAK_INLINE void copy_word_bytes(uint8_t* out, const uint64_t& word, size_t n) {
    if (n == 8) {
        std::memcpy(out, &word, 8);
    } else {
        std::memcpy(out, &word, n);
    }
}

using Inputs = std::array<const uint8_t*, kWays>;
using Outputs = std::array<uint8_t*, kWays>;

// XORs one rate-sized block of each input into its state.
KECCAK_FN void absorb_block(V* a, const Inputs& block, size_t rate) {
    for (size_t lane = 0; lane < rate / 8; ++lane) a[lane] = Ops::xor2(a[lane], Ops::gather(block, 8 * lane));
}

// XORs one rate-sized block into every state, then permutes.
[[maybe_unused]] KECCAK_FN void absorb_everywhere(V* a, const uint8_t* block, size_t rate) {
    for (size_t lane = 0; lane < rate / 8; ++lane) {
        uint64_t word;
        std::memcpy(&word, block + 8 * lane, 8);
        a[lane] = Ops::xor2(a[lane], Ops::broadcast(word));
    }
    permute(a);
}

// One SHAKE of the concatenation of `pieces`, on every lane at once: the
// permutation costs the same for one lane as for all, and lane 0 is read.
[[maybe_unused]] KECCAK_FN void shake_one(size_t rate, std::initializer_list<std::span<const uint8_t>> pieces,
                                          uint8_t* out, size_t out_len) {
    V a[kLanes];
    for (V& lane : a) lane = Ops::zero();
    uint8_t block[200] = {};
    const auto absorb = [&a, rate](const uint8_t* p) { absorb_everywhere(a, p, rate); };
    size_t filled = 0;
    for (const std::span<const uint8_t> piece : pieces) {
        size_t at = 0;
        if (filled == 0) {
            for (; piece.size() - at >= rate; at += rate) absorb(piece.data() + at);
        }
        while (at < piece.size()) {
            const size_t n = std::min(rate - filled, piece.size() - at);
            std::memcpy(block + filled, piece.data() + at, n);
            filled += n;
            at += n;
            if (filled == rate) {
                absorb(block);
                filled = 0;
            }
        }
    }
    // The last, partial block with SHAKE's domain bits and the final pad bit.
    std::memset(block + filled, 0, rate - filled);
    block[filled] ^= 0x1f;
    block[rate - 1] ^= 0x80;
    absorb(block);

    alignas(64) uint64_t words[kWays];
    for (size_t produced = 0;;) {
        for (size_t lane = 0; lane < rate / 8 && produced < out_len; ++lane) {
            Ops::store_words(a[lane], words);
            const size_t n = std::min<size_t>(8, out_len - produced);
            copy_word_bytes(out + produced, words[0], n);
            produced += n;
        }
        if (produced == out_len) break;
        permute(a);
    }
    // The input may be secret (the signing key's seed), so nothing of it stays behind.
    wipe_bytes(block, sizeof block);
    wipe_bytes(words, sizeof words);
    wipe_bytes(a, sizeof a);
}

KECCAK_FN void shake(size_t rate, const Inputs& in, size_t in_len, const Outputs& out, size_t out_len, bool wipe) {
    V a[kLanes];
    for (V& lane : a) lane = Ops::zero();

    size_t offset = 0;
    for (; in_len - offset >= rate; offset += rate) {
        Inputs block;
        for (size_t i = 0; i < kWays; ++i) block[i] = in[i] + offset;
        absorb_block(a, block, rate);
        permute(a);
    }
    // The last, partial block with SHAKE's domain bits and the final pad bit.
    uint8_t last[kWays][200] = {};
    const size_t rest = in_len - offset;
    Inputs last_block;
    for (size_t i = 0; i < kWays; ++i) {
        if (rest != 0) std::memcpy(last[i], in[i] + offset, rest);
        last[i][rest] ^= 0x1f;
        last[i][rate - 1] ^= 0x80;
        last_block[i] = last[i];
    }
    absorb_block(a, last_block, rate);

    alignas(64) uint64_t words[kWays];
    const size_t lanes_per_block = rate / 8;
    for (size_t produced = 0; produced < out_len;) {
        permute(a);
        // Whole words go out kWays lanes at a time (the transpose may read
        // lanes past the rate: the state has 25); a last partial word alone.
        for (size_t lane = 0; lane < lanes_per_block && produced < out_len;) {
            const size_t count = std::min({kWays, lanes_per_block - lane, (out_len - produced) / 8});
            if (count == 0) {
                Ops::store_words(a[lane], words);
                for (size_t i = 0; i < kWays; ++i) std::memcpy(out[i] + produced, &words[i], out_len - produced);
                produced = out_len;
            } else {
                Ops::store_transposed(a + lane, out, produced, count);
                lane += count;
                produced += 8 * count;
            }
        }
    }
    if (wipe) {
        wipe_bytes(last, sizeof last);
        wipe_bytes(words, sizeof words);
        wipe_bytes(a, sizeof a);
    }
}

}  // namespace keccak_lanes

#undef KECCAK_INLINE
