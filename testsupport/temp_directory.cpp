/*
 * Creates uniquely named scratch directories under the system temp directory and removes them
 * recursively on destruction. TempWorkdir moves the process into one and moves back before it is
 * deleted.
 */
#include "testsupport/temp_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

namespace kestrune::testsupport {

namespace fs = std::filesystem;

#ifdef _WIN32
namespace {

// Windows has no mkdtemp: a random name is tried until one is free, as
// mkdtemp does.
fs::path make_fresh_directory(const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 names(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path = fs::temp_directory_path() / (prefix + "-" + std::to_string(names() % 1000000000));
        // create_directory returns false when the name already exists, so a collision just tries
        // another random suffix.
        if (fs::create_directory(path)) return path;
    }
    throw std::system_error(EEXIST, std::generic_category(), "create_directory");
}

}  // namespace

TempDirectory::TempDirectory(std::string_view prefix) : path_(make_fresh_directory(std::string(prefix))) {}
#else
TempDirectory::TempDirectory(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}
#endif

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    // Errors are swallowed because a destructor must not throw.
    fs::remove_all(path_, ignored);
}

TempWorkdir::TempWorkdir(std::string_view prefix) : previous_(fs::current_path()), directory_(prefix) {
    fs::current_path(directory_.path());
}

TempWorkdir::~TempWorkdir() {
    std::error_code ignored;
    // This runs before directory_ is destroyed, so the folder is no longer current when removed.
    fs::current_path(previous_, ignored);
}

}  // namespace kestrune::testsupport
