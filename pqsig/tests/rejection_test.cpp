// The vector uniform samplers must accept exactly the candidates the portable
// one does, in order: values either side of q, the ignored top bit, and byte
// strings whose tail is too short for a whole vector.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pqsig/rejection_avx2.h"
#include "pqsig/rejection_avx512.h"
#include "pqsig/tests/path_names.h"
#include "pqsig/uniform_candidates.h"

namespace kestrune::pqsig {
namespace {

using testsupport::SignaturePath;

// Three-byte little-endian groups, each the given 24-bit value.
std::vector<uint8_t> groups(std::initializer_list<uint32_t> values, size_t repeat) {
    std::vector<uint8_t> bytes;
    for (size_t r = 0; r < repeat; ++r) {
        for (const uint32_t v : values) {
            for (int shift : {0, 8, 16}) bytes.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    return bytes;
}

TEST(UniformRejection, VectorPathsAcceptWhatThePortableOneDoes) {
    std::mt19937 rng(17);
    std::vector<uint8_t> random(840);
    for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
    const uint32_t q = static_cast<uint32_t>(kQ);
    const std::vector<std::vector<uint8_t>> cases = {
        random,
        std::vector<uint8_t>(random.begin(), random.begin() + 63),
        std::vector<uint8_t>(random.begin(), random.begin() + 65),
        std::vector<uint8_t>(random.begin(), random.begin() + 100),
        // Either side of q, the largest 23-bit value, and q with the ignored top bit set.
        groups({q - 1, q, q + 1, 0x7fffff, 0, 0x800000 | 5, 0x800000 | q, 1}, 40),
        groups({q, q, q, q, q, q, q, q, q, q, q, q, q, q, q, 7}, 20),
    };
    for (const SignaturePath path : {SignaturePath::avx2, SignaturePath::avx512}) {
        if (testsupport::missing_on_this_processor(path)) continue;
        SCOPED_TRACE(testsupport::name_of(path));
        for (size_t c = 0; c < cases.size(); ++c) {
            Poly expected{}, got{};
            const size_t expected_count = take_uniform_candidates(expected.data(), 0, cases[c]);
            const size_t count =
                path == SignaturePath::avx512 ? avx512::take_uniform(got, cases[c]) : avx2::take_uniform(got, cases[c]);
            ASSERT_EQ(count, expected_count) << "case " << c;
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(count), expected.begin()))
                << "case " << c;
        }
    }
}

}  // namespace
}  // namespace kestrune::pqsig
