// The one-writer lock on the data folder, through its public calls, on either
// system: two holders in one process exclude each other as two processes do.
#include "chain/data_folder_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/temp_directory.h"

namespace kestrune::state {
namespace {

namespace fs = std::filesystem;
using Result = DataFolderLock::Result;

class DataFolderLockTest : public ::testing::Test {
protected:
    testsupport::TempWorkdir workdir_{"kestrune-lock"};
};

TEST_F(DataFolderLockTest, NoFolderOrAFileInItsPlaceIsNoFolder) {
    for (const bool file_in_place : {false, true}) {
        SCOPED_TRACE(file_in_place ? "a file named mainnet_data" : "nothing");
        if (file_in_place) std::ofstream("mainnet_data") << "x";
        DataFolderLock lock;
        std::string error;
        EXPECT_EQ(lock.take(error), Result::no_folder);
        EXPECT_FALSE(lock.held());
    }
}

TEST_F(DataFolderLockTest, ASecondHolderIsToldTheFolderIsInUseUntilTheFirstLetsGo) {
    fs::create_directory("mainnet_data");
    std::string error;
    {
        DataFolderLock first;
        ASSERT_EQ(first.take(error), Result::taken);
        EXPECT_EQ(first.take(error), Result::taken);  // taking it again changes nothing
        DataFolderLock second;
        EXPECT_EQ(second.take(error), Result::in_use);
        EXPECT_EQ(error, "folder mainnet_data is in use by another process");
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(first.still_at_path(error)) << error;
        // The folder stays usable by its holder.
        std::ofstream("mainnet_data/state.dat") << "x";
        EXPECT_TRUE(fs::exists("mainnet_data/state.dat"));
    }
    DataFolderLock later;
    EXPECT_EQ(later.take(error), Result::taken);
}

// A folder moved away and made anew is another folder. Windows refuses to
// move a folder while the lock's handle is open on it, which keeps the lock
// on the folder at the path.
TEST_F(DataFolderLockTest, AFolderReplacedUnderTheLockIsNoticed) {
    fs::create_directory("mainnet_data");
    DataFolderLock lock;
    std::string error;
    ASSERT_EQ(lock.take(error), Result::taken);
    std::error_code moved;
    fs::rename("mainnet_data", "moved_away", moved);
#ifdef _WIN32
    EXPECT_TRUE(moved) << "the locked folder could be moved";
    EXPECT_TRUE(lock.still_at_path(error)) << error;
#else
    ASSERT_FALSE(moved) << moved.message();
    fs::create_directory("mainnet_data");
    EXPECT_FALSE(lock.still_at_path(error));
    EXPECT_EQ(error, "folder mainnet_data was replaced since this store locked it");
#endif
}

}  // namespace
}  // namespace kestrune::state
