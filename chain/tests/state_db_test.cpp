/*
 * Tests how StateDB keeps its state in the mainnet_data folder. Spent nullifiers go to
 * nullifiers.db as whole 32-byte records, appended only when the file lacks them. Each
 * commit_block writes state.dat as 104 bytes: the 8-byte little-endian height, the 32-byte note
 * root and the 64-byte tip, through state.dat.tmp and a rename. The tests also cover the folder
 * lock, the rewrite of a nullifier file that lost records, and commit.journal, which lets a
 * restart take back an append whose commit never reached state.dat. Every failure is reported on
 * the console with its height.
 */
#include "chain/state_db.h"

#include <fstream>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#include "chain/file_calls.h"
#include "chain/tests/chain_test_support.h"
#include "core/hash.h"
#ifndef _WIN32
#include "testsupport/forked_child.h"
#endif

namespace kestrune::state {
namespace {

using namespace kestrune::testsupport;

constexpr char kNullifiers[] = "mainnet_data/nullifiers.db";
constexpr char kState[] = "mainnet_data/state.dat";

// Makes the data folder before each test; tests on ChainFilesTest itself start without it.
class StateDBFiles : public ChainFilesTest {
protected:
    void SetUp() override { make_data_folder(); }
};

TEST_F(StateDBFiles, LoadKeepsWholeDistinctRecords) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<Hash32> spent;
        std::vector<Hash32> not_spent;
    };
    // Two 32-byte records take 64 bytes. The six 0x33 bytes after them are a partial record, which
    // loading ignores, so filled(0x33) must not count as spent.
    Bytes seventy = records_bytes({filled(0x11), filled(0x22)});
    seventy.resize(70, 0x33);
    const Case cases[] = {
        {"70 bytes: two records and a tail", seventy, {filled(0x11), filled(0x22)}, {filled(0x33)}},
        {"one record three times", records_bytes({filled(0x44), filled(0x44), filled(0x44)}), {filled(0x44)}, {}},
        {"empty file", {}, {}, {filled(0x00)}},
    };
    // Each case writes the file before building a fresh store, since the store reads the file when
    // it is constructed; the three copies of 0x44 load as one spend.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(kNullifiers, c.file);
        const StateDB db;
        for (const Hash32& n : c.spent) EXPECT_TRUE(db.is_spent(n));
        for (const Hash32& n : c.not_spent) EXPECT_FALSE(db.is_spent(n));
    }
}

// The file's own duplicate 0x50 stays as it is. Of the four marks only 0x30 and 0x90 are new, and
// they are appended sorted, 0x30 before 0x90, even though 0x90 was marked first. The second commit
// finds nothing new and leaves the file byte for byte unchanged.
TEST_F(StateDBFiles, CommitAppendsOnlyNullifiersTheFileLacksInAscendingOrder) {
    write_file(kNullifiers, records_bytes({filled(0x50), filled(0x10), filled(0x50)}));
    StateDB db;
    db.mark_spent(filled(0x90));
    db.mark_spent(filled(0x10));  // loaded already
    db.mark_spent(filled(0x30));
    db.mark_spent(filled(0x90));

    db.commit_block(1, {});
    const Bytes after_first = read_file(kNullifiers);
    EXPECT_EQ(after_first, records_bytes({filled(0x50), filled(0x10), filled(0x50), filled(0x30), filled(0x90)}));

    db.commit_block(2, {});
    EXPECT_EQ(read_file(kNullifiers), after_first);
}

TEST_F(StateDBFiles, CommitCutsAPartialRecordBeforeAppending) {
    Bytes file = records_bytes({filled(0x01), filled(0x02)});
    // 70 bytes is two records plus a 6-byte tail. The commit first cuts the file to 64 bytes, so
    // the new record starts on a 32-byte boundary rather than after the tail.
    file.resize(70, 0xEE);
    write_file(kNullifiers, file);
    StateDB db;
    db.mark_spent(filled(0x03));
    db.commit_block(4, {});
    EXPECT_EQ(read_file(kNullifiers), records_bytes({filled(0x01), filled(0x02), filled(0x03)}));
}

TEST_F(StateDBFiles, StateFileIsExactly104BytesOfHeightRootAndTip) {
    write_file(kState, Bytes(500, 0xAA));  // an earlier, longer file
    StateDB db;
    db.add_note(output_with(0x07));
    db.add_note(output_with(0x05));
    const Hash64 tip = filled<Hash64>(0xC3);

    // The height's bytes 01 to 08 show the order: the file starts with 08, the lowest byte, and
    // the log line prints the same value in decimal, 72623859790382856.
    db.commit_block(0x0102030405060708, tip);

    Bytes expected = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    const Hash32 root = db.get_root();
    expected.insert(expected.end(), root.begin(), root.end());
    expected.insert(expected.end(), tip.begin(), tip.end());
    EXPECT_EQ(read_file(kState), expected);
    // The file is built in state.dat.tmp and renamed over state.dat, so it replaces the 500-byte
    // file whole and leaves no temporary file behind.
    EXPECT_FALSE(fs::exists("mainnet_data/state.dat.tmp"));
    EXPECT_EQ(console_.out(), "[DB] State committed at height 72623859790382856\n");
    EXPECT_EQ(console_.err(), "");
}

TEST_F(StateDBFiles, EmptyStoreCommitsZeroesAndCreatesTheNullifierFile) {
    StateDB db;
    const Hash64 tip = filled<Hash64>(0x5A);
    db.commit_block(0, tip);

    // Height 0 fills the first 8 bytes and the empty store's root, Hash32{} as the notes test
    // shows, the next 32, so 40 zero bytes precede the tip.
    Bytes expected(40, 0);
    expected.insert(expected.end(), tip.begin(), tip.end());
    EXPECT_EQ(read_file(kState), expected);
    // The nullifier file is created even when there is nothing to append, and it stays empty.
    ASSERT_TRUE(fs::exists(kNullifiers));
    EXPECT_EQ(fs::file_size(kNullifiers), 0u);
    EXPECT_EQ(console_.out(), "[DB] State committed at height 0\n");
}

// The commit stops at the nullifier file and writes no state file. The spend stays in the store,
// so once the directory is removed the commit at height 8 appends it.
TEST_F(StateDBFiles, FailedCommitReportsWhatFailedAndKeepsTheNullifiersForLater) {
    StateDB db;
    db.mark_spent(filled(0x01));
    fs::create_directory(kNullifiers);  // cannot be appended to

    db.commit_block(7, {});
    EXPECT_EQ(console_.out(), "");
    EXPECT_EQ(console_.err(), "[DB] Commit at height 7 failed: cannot read mainnet_data/nullifiers.db: " +
                                  state::files::folder_reason() + "\n");
    EXPECT_FALSE(fs::exists(kState)) << "the state file follows the nullifiers, never before them";

    fs::remove(kNullifiers);
    db.commit_block(8, {});
    EXPECT_EQ(read_file(kNullifiers), records_bytes({filled(0x01)}));
    EXPECT_EQ(console_.out(), "[DB] State committed at height 8\n");
}

// With a directory at state.dat the rename fails, and the temporary file written before it is
// removed. The message names both paths and then the system's reason, which is left unchecked.
TEST_F(StateDBFiles, StateFileThatCannotBeReplacedIsReportedAndNoTempFileStays) {
    fs::create_directory(kState);
    StateDB db;
    db.commit_block(9, {});
    EXPECT_EQ(console_.out(), "");
    EXPECT_EQ(console_.err().rfind("[DB] Commit at height 9 failed: cannot rename mainnet_data/state.dat.tmp to "
                                   "mainnet_data/state.dat: ",
                                   0),
              0u)
        << console_.err();
    EXPECT_FALSE(fs::exists("mainnet_data/state.dat.tmp"));
}

// This fixture makes no folder; the commit does not create one and reports it missing.
TEST_F(ChainFilesTest, WithoutTheDataFolderNothingIsReadOrWritten) {
    StateDB db;
    db.mark_spent(filled(0x01));
    db.commit_block(5, {});
    EXPECT_FALSE(fs::exists("mainnet_data"));
    EXPECT_EQ(console_.out(), "");
    EXPECT_EQ(console_.err(), "[DB] Commit at height 5 failed: folder mainnet_data does not exist\n");
}

// What the file holds then is read, and what it lacks of the store's is
// written back with a line counting it, so no spend is lost either way.
TEST_F(StateDBFiles, ANullifierFileChangedFromOutsideKeepsEveryRecordOfBoth) {
    // change runs between two commits of one store. file is the record order expected at the end,
    // and lacked is the count the warning must give, or null when no warning is due.
    struct Case {
        const char* name;
        void (*change)();
        std::vector<Hash32> file;
        const char* lacked;  // how many of the store's the change took
    };
    // After commit 1 the file holds 0x30, 0x10 and 0x20. Cut to 32 bytes it keeps only 0x30, so 2
    // are lacked; replaced by 0x77 alone it lacks all 3. A rewrite puts the lacked records and the
    // file's own in ascending order and then appends 0x40, which was marked after the change.
    // Growth from outside loses nothing, so 0x66 stays where it was and no line is written.
    const Case cases[] = {
        {"removed", [] { fs::remove(kNullifiers); }, {filled(0x10), filled(0x20), filled(0x30), filled(0x40)}, "3"},
        {"cut short",
         [] { fs::resize_file(kNullifiers, 32); },
         {filled(0x10), filled(0x20), filled(0x30), filled(0x40)},
         "2"},
        {"replaced",
         [] {
             write_file("other.db", records_bytes({filled(0x77)}));
             fs::rename("other.db", kNullifiers);
         },
         {filled(0x10), filled(0x20), filled(0x30), filled(0x77), filled(0x40)},
         "3"},
        {"grown from outside",
         [] {
             std::ofstream out(kNullifiers, std::ios::binary | std::ios::app);
             const Bytes more = records_bytes({filled(0x66)});
             out.write(reinterpret_cast<const char*>(more.data()), static_cast<std::streamsize>(more.size()));
         },
         {filled(0x30), filled(0x10), filled(0x20), filled(0x66), filled(0x40)},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("mainnet_data/commit.journal");  // the last case's
        write_file(kNullifiers, records_bytes({filled(0x30), filled(0x10)}));
        // Each case has its own console, so the err() check sees only this case's lines.
        CapturedConsole console;
        {
            StateDB db;
            db.mark_spent(filled(0x20));
            ASSERT_TRUE(db.commit_block(1, {}));
            c.change();
            db.mark_spent(filled(0x40));
            ASSERT_TRUE(db.commit_block(2, {}));
        }
        EXPECT_EQ(read_file(kNullifiers), records_bytes(c.file));
        EXPECT_EQ(console.err(), c.lacked ? std::string("[DB] mainnet_data/nullifiers.db lacked ") + c.lacked +
                                                " of the spent nullifiers this store had written; they were "
                                                "written back\n"
                                          : "");
        // The rewrite goes through nullifiers.db.tmp, which must be gone once commit 2 returns.
        EXPECT_FALSE(fs::exists("mainnet_data/nullifiers.db.tmp"));
        // A fresh store reads back every expected record, so the rewritten file is whole on disk
        // and not only in memory.
        const StateDB restarted;
        for (const Hash32& n : c.file) EXPECT_TRUE(restarted.is_spent(n));
    }
}

// Two stores on one folder would each cut the nullifier file back to what
// they know and replace each other's temporary files.
TEST_F(StateDBFiles, ASecondStoreOnTheFolderWritesNothingAndSaysSoOnce) {
    StateDB first;
    first.mark_spent(filled(0x01));
    ASSERT_TRUE(first.commit_block(1, {}));
    const Bytes nullifiers = read_file(kNullifiers);
    const Bytes state = read_file(kState);
    const auto entries = [] { return std::distance(fs::directory_iterator("mainnet_data"), fs::directory_iterator{}); };
    const auto entries_before = entries();
    {
        CapturedConsole console;
        StateDB second;
        // The refusal is reported once when the second store is built, and then once per failed
        // commit with that commit's height.
        EXPECT_EQ(console.err(), "[DB] No state will be committed: folder mainnet_data is in use by another process\n");
        second.mark_spent(filled(0x02));
        EXPECT_FALSE(second.commit_block(2, {}));
        EXPECT_FALSE(second.commit_block(3, {}));
        EXPECT_EQ(console.out(), "");
        EXPECT_EQ(console.err(),
                  "[DB] No state will be committed: folder mainnet_data is in use by another process\n"
                  "[DB] Commit at height 2 failed: folder mainnet_data is in use by another process\n"
                  "[DB] Commit at height 3 failed: folder mainnet_data is in use by another process\n");
        EXPECT_EQ(read_file(kNullifiers), nullifiers);
        EXPECT_EQ(read_file(kState), state);
        EXPECT_EQ(entries(), entries_before) << "the lock puts no file into the folder";
    }
    // The first store, which holds the lock, keeps committing; the refused store's 0x02 never
    // reached the file.
    first.mark_spent(filled(0x03));
    EXPECT_TRUE(first.commit_block(4, {}));
    EXPECT_EQ(read_file(kNullifiers), records_bytes({filled(0x01), filled(0x03)}));
}

TEST_F(StateDBFiles, AStoreInAnotherProcessWritesNothingWhileTheFolderIsHeld) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no fork(): two nodes on one folder are tried end to end";
#else
    // The holder's commit had no spends, so the nullifier file in the parent stays empty while the
    // child is refused.
    auto holder = std::make_unique<StateDB>();
    ASSERT_TRUE(holder->commit_block(1, {}));
    const Bytes state = read_file(kState);
    const auto commit_in_child = [] {
        // in_child runs the store in a forked process and hands back the lambda's string, so the
        // lock is tried across processes and not only within one.
        return in_child([] {
            CapturedConsole console;
            StateDB other;
            other.mark_spent(filled(0x02));
            return other.commit_block(2, {}) ? std::string("committed") : console.err();
        });
    };
    EXPECT_EQ(commit_in_child(),
              "[DB] No state will be committed: folder mainnet_data is in use by another process\n"
              "[DB] Commit at height 2 failed: folder mainnet_data is in use by another process\n");
    EXPECT_EQ(read_file(kNullifiers), Bytes{});
    EXPECT_EQ(read_file(kState), state);

    holder.reset();  // lets go of the folder
    // With the holder gone, a new child's store takes the folder and commits 0x02.
    EXPECT_EQ(commit_in_child(), "committed");
    EXPECT_EQ(read_file(kNullifiers), records_bytes({filled(0x02)}));
#endif
}

TEST_F(ChainFilesTest, ADataFolderThatCannotBeLookedUpIsReportedWithTheSystemsReason) {
#ifdef _WIN32
    GTEST_SKIP() << "a folder link to itself needs a right that a Windows user seldom has";
#endif
    StateDB db;                                                    // no folder yet: nothing to lock, nothing read
    fs::create_directory_symlink("mainnet_data", "mainnet_data");  // a link to itself
    // The system's text for the symbolic link loop is passed through after the path.
    EXPECT_FALSE(db.commit_block(5, {}));
    EXPECT_EQ(console_.err(),
              "[DB] Commit at height 5 failed: cannot look up the folder mainnet_data: Too many levels of symbolic "
              "links\n");

    // A folder made after the start is locked by the first commit that finds it.
    fs::remove("mainnet_data");
    make_data_folder();
    EXPECT_TRUE(db.commit_block(6, {}));
    CapturedConsole console;
    // Built after db's commit at height 6 took the lock, a second store is refused.
    const StateDB second;
    EXPECT_NE(console.err().find("in use by another process"), std::string::npos);
}

// The lock is on the folder, not on its name: a store whose folder was
// renamed away must not write into the new one that another store holds.
TEST_F(StateDBFiles, AFolderReplacedUnderARunningStoreEndsItsCommits) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the held folder cannot be renamed at all";
#endif
    // first commits into what becomes mainnet_data.old, and the new folder under the name is free,
    // so second locks it and commits. first's later commits fail at each height and write nothing
    // into the new folder, whose file holds only 0x02.
    StateDB first;
    first.mark_spent(filled(0x01));
    ASSERT_TRUE(first.commit_block(1, {}));
    fs::rename("mainnet_data", "mainnet_data.old");
    make_data_folder();
    CapturedConsole console;
    StateDB second;
    EXPECT_EQ(console.err(), "") << "the new folder is nobody's";
    second.mark_spent(filled(0x02));
    ASSERT_TRUE(second.commit_block(2, {}));

    first.mark_spent(filled(0x03));
    EXPECT_FALSE(first.commit_block(3, {}));
    EXPECT_FALSE(first.commit_block(4, {}));
    EXPECT_EQ(console.err(),
              "[DB] Commit at height 3 failed: folder mainnet_data was replaced since this store locked it\n"
              "[DB] Commit at height 4 failed: folder mainnet_data was replaced since this store locked it\n");
    EXPECT_EQ(read_file(kNullifiers), records_bytes({filled(0x02)}));
    EXPECT_EQ(read_file("mainnet_data.old/nullifiers.db"), records_bytes({filled(0x01)}));
}

// A nullifiers.db.tmp holding more records than nullifiers.db is read at load, so 0x02 counts as
// spent at once. The commit then leaves nullifiers.db with both records and removes the temporary
// file.
TEST_F(StateDBFiles, ATemporaryFileLeftByACutShortRewriteIsReadAndWrittenAtTheNextCommit) {
    write_file(kNullifiers, records_bytes({filled(0x01)}));
    write_file("mainnet_data/nullifiers.db.tmp", records_bytes({filled(0x01), filled(0x02)}));
    {
        StateDB db;
        EXPECT_TRUE(db.is_spent(filled(0x02)));
        ASSERT_TRUE(db.commit_block(1, {}));
    }
    EXPECT_EQ(read_file(kNullifiers), records_bytes({filled(0x01), filled(0x02)}));
    EXPECT_FALSE(fs::exists("mainnet_data/nullifiers.db.tmp"));
    const StateDB restarted;
    EXPECT_TRUE(restarted.is_spent(filled(0x02)));
}

// The system gives a removed file's inode number to the next file made; the
// store holds its file open, so one of the same length in its place is still
// another file.
TEST_F(StateDBFiles, AFileOfTheSameLengthInPlaceOfTheRemovedOneIsAnotherFile) {
    write_file(kNullifiers, records_bytes({filled(0x01), filled(0x02)}));
    StateDB db;
    fs::remove(kNullifiers);
    write_file(kNullifiers, records_bytes({filled(0x03), filled(0x04)}));
    db.mark_spent(filled(0x05));
    // The commit must see the file at the path as a new one. It writes back its own two records
    // and the two it finds, in ascending order, then appends 0x05.
    ASSERT_TRUE(db.commit_block(1, {}));
    EXPECT_EQ(read_file(kNullifiers),
              records_bytes({filled(0x01), filled(0x02), filled(0x03), filled(0x04), filled(0x05)}));
}

// A state file still at the state a journalled commit started from means
// that the commit never got through; a torn journal says nothing.
TEST_F(StateDBFiles, AStartTakesBackAJournalledCommitThatNeverReachedTheStateFile) {
    // The commit at height 1 found no state file and appended 0x02 after the single 32-byte
    // record. With state.dat removed again, a whole journal marks the commit unfinished, and the
    // restart cuts nullifiers.db back to 32 bytes, so 0x02 is no longer spent. A journal with one
    // byte flipped is ignored, and the append is kept.
    for (const bool torn : {false, true}) {
        SCOPED_TRACE(torn ? "torn journal" : "whole journal");
        // Starts each round from an empty folder, so the first round's journal and state file
        // cannot leak into the second.
        fs::remove_all("mainnet_data");
        make_data_folder();
        write_file(kNullifiers, records_bytes({filled(0x01)}));
        {
            StateDB db;
            db.mark_spent(filled(0x02));
            ASSERT_TRUE(db.commit_block(1, {}));
        }
        fs::remove(kState);  // as before the commit, which found none
        if (torn) {
            Bytes journal = read_file("mainnet_data/commit.journal");
            journal[3] ^= 1;
            write_file("mainnet_data/commit.journal", journal);
        }
        CapturedConsole console;
        const StateDB restarted;
        EXPECT_EQ(restarted.is_spent(filled(0x02)), torn);
        EXPECT_EQ(console.err(), torn ? ""
                                      : "[DB] A commit cut short was taken back: mainnet_data/nullifiers.db is back at "
                                        "32 bytes\n");
    }
}

TEST_F(StateDBFiles, RecordsLostBetweenRunsAreCountedAtTheNextStart) {
    {
        StateDB db;
        for (uint8_t n = 1; n <= 5; ++n) db.mark_spent(filled(n));
        ASSERT_TRUE(db.commit_block(1, {}));
    }
    // Five records made 160 bytes; cutting to 32 leaves one, so 4 are lacking. A restarted store
    // knows only what the file holds, so it can count the loss but not restore it.
    fs::resize_file(kNullifiers, 32);
    CapturedConsole console;
    const StateDB restarted;
    EXPECT_EQ(console.err(),
              "[DB] mainnet_data/nullifiers.db lacks 4 of the records last written to it; they cannot be written "
              "back\n");
}

// A leaf is the first 32 bytes of a note's commitment, and leaves are taken in key order. low and
// low_twin share those 32 bytes but are different keys, so both count, giving leaves 0x01, 0x01,
// 0x09 whatever order the notes were added in.
TEST(StateDBNotes, RootCoversTheFirst32KeyBytesInKeyOrder) {
    const TempWorkdir workdir;
    StateDB db;
    EXPECT_EQ(db.get_root(), Hash32{});

    Commitment low = filled<Commitment>(0x01);
    Commitment low_twin = low;
    low_twin[32] = 0xFF;  // differs only in the byte that is no part of the leaf
    db.add_note(output_with(0x09));
    db.add_note(TxOutput{low_twin, {}});
    db.add_note(TxOutput{low, {}});
    const Hash32 expected = hash::calculate_mmr_root({filled(0x01), filled(0x01), filled(0x09)});
    EXPECT_EQ(db.get_root(), expected);

    db.add_note(output_with(0x09, {0xAB}));  // replaces the note under the same key
    // Only keys enter the root, so replacing the note leaves the root unchanged.
    EXPECT_EQ(db.get_root(), expected);
}

TEST(StateDBNullifiers, MarkSpentIsRemembered) {
    const TempWorkdir workdir;
    StateDB db;
    EXPECT_FALSE(db.is_spent(filled(0x42)));
    db.mark_spent(filled(0x42));
    // Marking the same nullifier twice is harmless, and only the marked nullifier reads as spent.
    db.mark_spent(filled(0x42));
    EXPECT_TRUE(db.is_spent(filled(0x42)));
    EXPECT_FALSE(db.is_spent(filled(0x43)));
}

}  // namespace
}  // namespace kestrune::state
