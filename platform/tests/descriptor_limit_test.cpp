/*
 * Checks descriptor_share. Every expected share equals (limit − 32) / services rounded down and
 * raised to at least 1: for example, 1024 and 2 give 496, and 33 and 2 give 1.
 */
#include "platform/descriptor_limit.h"

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

TEST(DescriptorShare, EachServiceGetsAnEvenPartOfWhatTheReserveLeavesAndAtLeastOne) {
    struct Case {
        size_t limit;
        size_t services;
        size_t share;
    };
    const Case cases[] = {
        {128, 2, 48}, {1024, 2, 496}, {129, 2, 48}, {34, 2, 1}, {33, 2, 1}, {32, 2, 1}, {0, 2, 1}, {132, 1, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(descriptor_share(c.limit, c.services), c.share) << c.limit << " descriptors, " << c.services;
    }
}

}  // namespace
}  // namespace kestrune::platform
