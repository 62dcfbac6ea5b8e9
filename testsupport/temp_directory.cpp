#include "testsupport/temp_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace kestrune::testsupport {

namespace fs = std::filesystem;

TempDirectory::TempDirectory(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

TempWorkdir::TempWorkdir(std::string_view prefix) : previous_(fs::current_path()), directory_(prefix) {
    fs::current_path(directory_.path());
}

TempWorkdir::~TempWorkdir() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

}  // namespace kestrune::testsupport
