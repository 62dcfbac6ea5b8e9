// What the store does with odd things at its paths, with appends that fail
// partway, and with the order and the failures of the syncs.
#include "chain/state_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/state_db.h"
#include "chain/tests/chain_test_support.h"
#include "chain/tests/file_call_stand_ins.h"
#include "testsupport/forked_child.h"

namespace kestrune::state {
namespace {

using namespace kestrune::testsupport;

// Each test here starts with the data folder made, so only what sits at the nullifier and state
// paths varies.
class StateFilesTest : public ChainFilesTest {
protected:
    void SetUp() override { make_data_folder(); }
};

// Opening a named pipe for writing waits for a reader, unless told not to.
void make_pipe(const char* path) { ASSERT_EQ(::mkfifo(path, 0600), 0) << std::strerror(errno); }

// fs::create_symlink stores the target as given, so ../outside.db resolves from inside
// mainnet_data to the working folder.
void make_link(const char* target, const char* path) { fs::create_symlink(target, path); }

TEST_F(StateFilesTest, LoadReportsAFileThatIsThereButCannotBeRead) {
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reason;  // empty: nothing is reported
    };
    // A missing file is an empty nullifier set and no failure. A folder or a dangling link fails
    // with errno's text, and a pipe or a device fails as not a regular file.
    const Case cases[] = {
        {"nothing there", [] {}, ""},
        {"a folder", [] { fs::create_directory(kNullifierFile); }, "Is a directory"},
        {"a named pipe", [] { make_pipe(kNullifierFile); }, "not a regular file"},
        {"a link to a device", [] { make_link("/dev/null", kNullifierFile); }, "not a regular file"},
        {"a dangling link", [] { make_link("gone.db", kNullifierFile); }, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears even a folder or link left by the previous case.
        fs::remove_all(kNullifierFile);
        c.make();
        CapturedConsole console;
        StateDB db;
        EXPECT_FALSE(db.is_spent(filled(0x00)));
        const std::string failure = std::string("cannot read ") + kNullifierFile + ": " + c.reason;
        // The load reports the same failure text that every later commit repeats.
        EXPECT_EQ(console.err(), *c.reason ? "[DB] Loading the spent nullifiers failed: " + failure + "\n" : "");

        // A store that could not read every spend must never accept one, so
        // it commits nothing, even once the path is cleared.
        fs::remove_all(kNullifierFile);
        db.mark_spent(filled(0x01));
        CapturedConsole commit_console;
        db.commit_block(2, {});
        if (*c.reason) {
            EXPECT_EQ(commit_console.err(),
                      "[DB] Commit at height 2 failed: the spent nullifiers were not loaded: " + failure + "\n");
            EXPECT_FALSE(fs::exists(kStateFile));
            EXPECT_FALSE(fs::exists(kNullifierFile));
        } else {
            // In the missing-file case the commit succeeds and creates the file; state.dat is
            // removed so the next case starts without one.
            EXPECT_EQ(commit_console.out(), "[DB] State committed at height 2\n");
            fs::remove(kStateFile);
        }
    }
}

TEST_F(StateFilesTest, CommitWritesNothingThroughWhatIsNoRegularFile) {
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* failure;
    };
    // A dangling link makes creating the file fail with File exists instead of being followed, so
    // outside.db is never made in the parent folder.
    const Case cases[] = {
        {"a named pipe without a reader", [] { make_pipe(kNullifierFile); },
         "cannot read mainnet_data/nullifiers.db: not a regular file"},
        {"a link to a device", [] { make_link("/dev/null", kNullifierFile); },
         "cannot read mainnet_data/nullifiers.db: not a regular file"},
        {"a dangling link out of the folder", [] { make_link("../outside.db", kNullifierFile); },
         "cannot create mainnet_data/nullifiers.db: File exists"},
    };
    // A commit that blocks on the pipe ends the test program at once, rather
    // than when the test runner gives up on it.
    ::alarm(60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(kNullifierFile);
        StateDB db;  // loads nothing: what cannot be read closes the store
        // The pipe or link appears after the load, so only the commit meets it.
        c.make();
        db.mark_spent(filled(0x01));
        CapturedConsole console;
        db.commit_block(3, {});
        EXPECT_EQ(console.out(), "");
        EXPECT_EQ(console.err(), std::string("[DB] Commit at height 3 failed: ") + c.failure + "\n");
        EXPECT_FALSE(fs::exists(kStateFile));
        EXPECT_FALSE(fs::exists("outside.db"));
    }
    ::alarm(0);
}

TEST_F(StateFilesTest, CommitDoesNotWriteIntoANamedPipeThatHasAReader) {
    StateDB db;
    make_pipe(kNullifierFile);
    // The reader, opened without blocking, lets a writer open the pipe without waiting, so only
    // the store's own check keeps it from writing.
    const int reader = ::open(kNullifierFile, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    db.mark_spent(filled(0x01));
    CapturedConsole console;
    db.commit_block(3, {});
    EXPECT_EQ(console.err(),
              "[DB] Commit at height 3 failed: cannot read mainnet_data/nullifiers.db: "
              "not a regular file\n");
    char byte;
    // With no writer left, read returns 0; a byte written by the commit would have made it return
    // 1.
    EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing was written into the pipe";
    ::close(reader);
}

TEST_F(StateFilesTest, ALinkToARegularNullifierFileIsFollowed) {
    write_file("outside.db", records_bytes({filled(0x02)}));
    make_link("../outside.db", kNullifierFile);
    StateDB db;
    EXPECT_TRUE(db.is_spent(filled(0x02)));
    db.mark_spent(filled(0x01));
    db.commit_block(3, {});
    EXPECT_EQ(console_.out(), "[DB] State committed at height 3\n");
    EXPECT_TRUE(fs::is_symlink(kNullifierFile));
    EXPECT_EQ(read_file("outside.db"), records_bytes({filled(0x02), filled(0x01)}));
}

// Whether the link sits at state.dat.tmp or at state.dat, the commit writes a new file and renames
// it over state.dat. outside.dat keeps its four bytes, state.dat becomes a regular file of
// kStateFileBytes, and no link remains at the temporary path.
TEST_F(StateFilesTest, StateFileLinksAreReplacedNeverWrittenThrough) {
    for (const char* path : {kStateTempFile, kStateFile}) {
        SCOPED_TRACE(path);
        fs::remove(kStateTempFile);
        fs::remove(kStateFile);
        write_file("outside.dat", {'k', 'e', 'e', 'p'});
        make_link("../outside.dat", path);
        StateDB db;
        db.commit_block(3, {});
        EXPECT_EQ(read_file("outside.dat"), (Bytes{'k', 'e', 'e', 'p'}));
        EXPECT_FALSE(fs::is_symlink(kStateFile));
        EXPECT_EQ(fs::file_size(kStateFile), kStateFileBytes);
        EXPECT_FALSE(fs::exists(fs::symlink_status(kStateTempFile)));
    }
    EXPECT_EQ(console_.err(), "");
}

TEST_F(StateFilesTest, AnAppendCutShortByAFileSizeLimitIsUndoneAndRetriedOnce) {
    const Bytes loaded = records_bytes({filled(0xF0), filled(0xF1)});
    write_file(kNullifierFile, loaded);
    std::vector<Hash32> spent;
    for (uint8_t i = 0; i < 50; ++i) spent.push_back(filled(i));

    // The store runs in a child, so the lowered size limit and the ignored signal stay out of the
    // test process; problems comes back empty when every check held.
    const std::string problems = in_child([&] {
        std::string found;
        auto expect = [&found](bool ok, const char* what) {
            if (!ok) found += std::string(what) + "; ";
        };
        ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of ending the process
        rlimit limit;
        ::getrlimit(RLIMIT_FSIZE, &limit);
        rlimit small = limit;
        // The file already holds 64 bytes, and (1000 - 64) / 32 = 29.25, so the append stops
        // inside the 30th record.
        small.rlim_cur = 1000;  // room for 29 of the 50 new records
        ::setrlimit(RLIMIT_FSIZE, &small);

        CapturedConsole console;
        StateDB db;
        for (const Hash32& n : spent) db.mark_spent(n);
        db.commit_block(1, {});
        expect(console.out().empty(), "a commit line after the failed append");
        expect(console.err() ==
                   "[DB] Commit at height 1 failed: cannot append to mainnet_data/nullifiers.db: "
                   "File too large\n",
               "the failure line");
        expect(read_file(kNullifierFile) == loaded, "the file is not back to its length before the append");

        ::setrlimit(RLIMIT_FSIZE, &limit);
        // After the limit is lifted, the retry appends all 50 records once after the two loaded
        // ones, with nothing doubled from the undone first try.
        db.commit_block(2, {});
        Bytes expected = loaded;
        const Bytes appended = records_bytes(spent);
        expected.insert(expected.end(), appended.begin(), appended.end());
        expect(read_file(kNullifierFile) == expected, "the retry did not write each record once");
        expect(console.out() == "[DB] State committed at height 2\n", "the commit line after the retry");
        return found;
    });
    EXPECT_EQ(problems, "");
}

// WritesTakeNothing makes every write report zero bytes, and the store takes that as a full disk.
// With a spend the first write is the journal; with none, no journal is written and the state
// temporary file fails first.
TEST_F(StateFilesTest, AWriteThatTakesNothingFailsTheCommitAsAFullDisk) {
    struct Case {
        const char* name;
        bool with_spend;
        const char* failure;
    };
    const Case cases[] = {
        {"the journal before the append", true, "cannot write mainnet_data/commit.journal: No space left on device"},
        {"the state file", false, "cannot write mainnet_data/state.dat.tmp: No space left on device"},
    };
    ::alarm(60);  // a commit that retries for ever ends the test program
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(kNullifierFile);
        StateDB db;
        if (c.with_spend) db.mark_spent(filled(0x01));
        CapturedConsole console;
        {
            const WritesTakeNothing full_disk;
            EXPECT_FALSE(db.commit_block(7, {}));
        }
        EXPECT_EQ(console.err(), std::string("[DB] Commit at height 7 failed: ") + c.failure + "\n");
        EXPECT_FALSE(fs::exists(kStateFile));
        EXPECT_FALSE(fs::exists(kStateTempFile));

        // Once writes work again the next commit succeeds; the store kept its spend, and the
        // nullifier file holds it once.
        EXPECT_TRUE(db.commit_block(8, {}));
        EXPECT_EQ(read_file(kNullifierFile), c.with_spend ? records_bytes({filled(0x01)}) : Bytes{});
        fs::remove(kStateFile);
    }
    ::alarm(0);
}

TEST_F(StateFilesTest, EverythingIsSyncedBeforeTheCommitLine) {
    StateDB db;
    db.mark_spent(filled(0x01));
    // The recorder logs each fdatasync and fsync by name, together with whether state.dat.tmp
    // exists at that moment.
    const SyncRecorder recorder(console_);
    db.commit_block(4, {});
    // The journal is new, so its name is synced too. The temp file is gone at
    // the last folder sync: it was renamed over state.dat.
    EXPECT_EQ(recorder.calls(),
              (std::vector<std::string>{"fdatasync commit.journal, no temp", "fsync mainnet_data, no temp",
                                        "fdatasync nullifiers.db, no temp", "fdatasync state.dat.tmp, temp present",
                                        "fsync mainnet_data, no temp"}));
    // The commit line appears only after the last folder sync.
    EXPECT_EQ(console_.out(), "[DB] State committed at height 4\n");
}

// fail_at picks which sync, in the order of the test above, reports an I/O error. Only a failure
// at the last one, the folder sync after the rename, leaves state.dat replaced. In every case the
// temporary file is gone and the retry appends 0x01 exactly once after 0xF0.
TEST_F(StateFilesTest, AFailedSyncFailsTheCommitAndTheRetryWritesEachRecordOnce) {
    struct Case {
        int fail_at;
        const char* failure;
        bool state_replaced;
    };
    const Case cases[] = {
        {0, "cannot sync mainnet_data/commit.journal: Input/output error", false},
        {1, "cannot sync the folder mainnet_data: Input/output error", false},
        {2, "cannot sync mainnet_data/nullifiers.db: Input/output error", false},
        {3, "cannot sync mainnet_data/state.dat.tmp: Input/output error", false},
        {4, "cannot sync the folder mainnet_data: Input/output error", true},
    };
    // old_state has the state file's length, so a replaced file shows only through its bytes.
    const Bytes old_state(kStateFileBytes, 0xAA);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail_at);
        // Removing the journal makes each case start with a new journal, as the recorded order
        // assumes.
        fs::remove(kJournalFile);
        write_file(kNullifierFile, records_bytes({filled(0xF0)}));
        write_file(kStateFile, old_state);
        StateDB db;
        db.mark_spent(filled(0x01));
        CapturedConsole console;
        {
            const SyncRecorder recorder(console, c.fail_at);
            db.commit_block(5, {});
        }
        EXPECT_EQ(console.out(), "");
        EXPECT_EQ(console.err(), std::string("[DB] Commit at height 5 failed: ") + c.failure + "\n");
        EXPECT_EQ(read_file(kStateFile) != old_state, c.state_replaced);
        EXPECT_FALSE(fs::exists(kStateTempFile));

        db.commit_block(6, {});
        EXPECT_EQ(console.out(), "[DB] State committed at height 6\n");
        EXPECT_EQ(read_file(kNullifierFile), records_bytes({filled(0xF0), filled(0x01)}));
    }
}

}  // namespace
}  // namespace kestrune::state
