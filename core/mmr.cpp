#include <bit>

#include "core/digest.h"
#include "core/hash.h"

namespace kestrune::hash {
namespace {

// A pair is hashed over the 128-character text of both hex digests, as the
// chain has always done; never over the 64 raw bytes.
Hash32 hash_pair(const Hash32& left, const Hash32& right) {
    char text[128];
    write_hex(left.data(), left.size(), text);
    write_hex(right.data(), right.size(), text + 64);
    Hash32 out;
    detail::digest(detail::Algorithm::sha256, text, sizeof text, out.data());
    return out;
}

// Folds a perfect subtree of 2^k leaves pairwise, level by level, in place.
Hash32 fold_peak(std::vector<Hash32>& level) {
    for (size_t width = level.size(); width > 1; width /= 2) {
        for (size_t i = 0; i < width / 2; ++i) level[i] = hash_pair(level[2 * i], level[2 * i + 1]);
    }
    return level.front();
}

}  // namespace

Hash32 calculate_mmr_root(const std::vector<Hash32>& leaves) {
    if (leaves.empty()) return Hash32{};

    std::vector<Hash32> peaks;
    std::vector<Hash32> scratch;
    for (size_t taken = 0; taken < leaves.size();) {
        const size_t size = std::bit_floor(leaves.size() - taken);
        scratch.assign(leaves.begin() + static_cast<std::ptrdiff_t>(taken),
                       leaves.begin() + static_cast<std::ptrdiff_t>(taken + size));
        peaks.push_back(fold_peak(scratch));
        taken += size;
    }

    // Bag from the right: the rightmost peak is the seed, each earlier peak
    // goes on the left.
    Hash32 acc = peaks.back();
    for (size_t i = peaks.size() - 1; i-- > 0;) acc = hash_pair(peaks[i], acc);
    return acc;
}

}  // namespace kestrune::hash
