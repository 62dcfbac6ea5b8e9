// Scratch folders for tests and benchmarks that touch files.
#pragma once

#include <filesystem>
#include <string_view>

namespace kestrune::testsupport {

// A fresh, empty folder under the system's temporary directory, named from
// `prefix` plus a unique suffix, and removed with everything in it when the
// object goes. Throws std::system_error when it cannot be made.
class TempDirectory {
public:
    explicit TempDirectory(std::string_view prefix = "kestrune");
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Makes a fresh temporary directory the working directory while the object
// lives, so that relative paths (such as "mainnet_data") resolve inside it;
// restores the previous working directory before the folder is removed.
class TempWorkdir {
public:
    explicit TempWorkdir(std::string_view prefix = "kestrune");
    ~TempWorkdir();
    TempWorkdir(const TempWorkdir&) = delete;
    TempWorkdir& operator=(const TempWorkdir&) = delete;

    const std::filesystem::path& path() const { return directory_.path(); }

private:
    std::filesystem::path previous_;
    TempDirectory directory_;  // declared after previous_: made after it is read
};

}  // namespace kestrune::testsupport
