// How the spent set is read from the nullifier file: holes and runs cost no
// memory, the sort agrees with byte-wise order, and a set that cannot fit
// fails at once with the reason.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/record_sort.h"
#include "chain/state_db.h"
#include "chain/state_files.h"
#include "chain/tests/chain_test_support.h"
#include "testsupport/forked_child.h"
#include "testsupport/sanitized_build.h"

namespace kestrune::state {
namespace {

using namespace kestrune::testsupport;

class NullifierLoad : public ChainFilesTest {
protected:
    void SetUp() override { make_data_folder(); }
};

constexpr off_t kMiB = off_t{1} << 20;

// Writes `records` at `offset` of the nullifier file, leaving what lies
// before it unwritten: a hole.
void write_at(off_t offset, const std::vector<Hash32>& records) {
    // Without O_TRUNC, earlier records stay in place. pwrite at an offset past the end leaves a
    // hole before it.
    const int file = ::open(kNullifierFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    const Bytes bytes = records_bytes(records);
    EXPECT_EQ(::pwrite(file, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(file);
}

// Growing the file this way adds a hole at its end.
void set_length(off_t length) { fs::resize_file(kNullifierFile, static_cast<uintmax_t>(length)); }

// Distinct, well-spread records, as hashes are.
std::vector<Hash32> distinct_records(size_t count, uint32_t seed) {
    // A fixed seed gives the same records on every run.
    std::mt19937 random(seed);
    std::vector<Hash32> records(count);
    for (Hash32& record : records) {
        for (uint8_t& byte : record) byte = static_cast<uint8_t>(random());
    }
    return records;
}

TEST_F(NullifierLoad, HolesReadAsOneZeroRecordAndDataBetweenThemIsRead) {
    struct Case {
        const char* name;
        void (*make)();
        std::vector<Hash32> spent;
        std::vector<Hash32> not_spent;
    };
    const Case cases[] = {
        {"data, a hole, data, a hole",
         [] {
             write_at(0, {filled(0x0A)});
             write_at(8 * kMiB, {filled(0x0B), filled(0x0C)});
             // The length is 16 MiB plus 5 bytes, so the file ends in a partial record, and the
             // test still expects nothing on stderr.
             set_length(16 * kMiB + 5);
         },
         {filled(0x0A), filled(0x0B), filled(0x0C), filled(0x00)},
         {filled(0x0D)}},
        {"nothing but a hole", [] { set_length(off_t{1} << 36); }, {filled(0x00)}, {filled(0x01)}},
        {"runs and repeats far apart, no hole",
         [] {
             write_at(0, {filled(0x01), filled(0x01), filled(0x02), filled(0x01), filled(0x02)});
         },
         {filled(0x01), filled(0x02)},
         {filled(0x00)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty file, so no records from the previous case remain.
        fs::remove(kNullifierFile);
        { std::ofstream create(kNullifierFile); }
        c.make();
        CapturedConsole console;
        // The store reads the nullifier file when it is constructed.
        const StateDB db;
        for (const Hash32& n : c.spent) EXPECT_TRUE(db.is_spent(n));
        for (const Hash32& n : c.not_spent) EXPECT_FALSE(db.is_spent(n));
        EXPECT_EQ(console.err(), "");
    }
}

TEST(RecordSort, AgreesWithByteWiseOrder) {
    struct Case {
        const char* name;
        std::vector<Hash32> records;
    };
    std::vector<Hash32> shared_prefix = distinct_records(5000, 2);
    // The first three bytes are all the same, so the sort must order these records by their later
    // bytes.
    for (Hash32& record : shared_prefix) record[0] = record[1] = record[2] = 0x7F;
    std::vector<Hash32> repeats = distinct_records(300, 3);
    // Appending the first 300 records four times gives each record five times, 1500 in all.
    for (int i = 0; i < 4; ++i) repeats.insert(repeats.end(), repeats.begin(), repeats.begin() + 300);
    const Case cases[] = {
        {"empty", {}},
        {"a few", distinct_records(7, 4)},
        {"well spread", distinct_records(200000, 1)},
        {"the first bytes all alike", shared_prefix},
        {"each record five times", repeats},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Hash32> sorted = c.records;
        sort_records(sorted.data(), sorted.data() + sorted.size());
        std::vector<Hash32> expected = c.records;
        // std::sort with Hash32's own comparison gives the reference order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected);
    }
}

// Bytes of address space this process holds now.
size_t address_space_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    // The first field of statm is the total program size in pages.
    statm >> pages;
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Records that differ in their first eight bytes.
std::vector<Hash32> counted_records(size_t count) {
    std::vector<Hash32> records(count, filled(0x5A));
    // Copying the index into the first eight bytes makes every record differ there; the remaining
    // bytes stay 0x5A.
    for (size_t i = 0; i < count; ++i) std::memcpy(records[i].data(), &i, sizeof i);
    return records;
}

// A file of 32 MiB loaded with 12 MiB of room left: a run of one record fits,
// distinct records fail at once and say why.
TEST_F(NullifierLoad, MemoryFollowsTheDistinctRecordsAndASetThatCannotFitFails) {
    if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
    // 2^20 records of 32 bytes each make the 32 MiB file.
    constexpr size_t kRecords = size_t{1} << 20;
    struct Case {
        const char* name;
        std::vector<Hash32> records;
        std::string error;
    };
    const Case cases[] = {
        {"one record throughout", std::vector<Hash32>(kRecords, filled(0x05)), ""},
        {"distinct records", counted_records(kRecords),
         "[DB] Loading the spent nullifiers failed: cannot read mainnet_data/nullifiers.db: Cannot allocate memory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(kNullifierFile);
        write_at(0, c.records);
        const Hash32 first = c.records.front();
        EXPECT_EQ(in_child([&] {
                      CapturedConsole console;
                      // The limit is set only in the child, allowing 12 MiB above what the child
                      // already holds. A single repeated record fits in that room; 32 MiB of
                      // distinct records cannot.
                      const rlimit limit{address_space_bytes() + (size_t{12} << 20), RLIM_INFINITY};
                      ::setrlimit(RLIMIT_AS, &limit);
                      const StateDB db;
                      // The child returns an empty string only when stderr matches and the first
                      // record is spent where the load was expected to succeed.
                      if (console.err() != c.error) return "stderr: " + console.err();
                      if (c.error.empty() && !db.is_spent(first)) return std::string("the record is not spent");
                      return std::string();
                  }),
                  "");
    }
}

}  // namespace
}  // namespace kestrune::state
