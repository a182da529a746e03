#pragma once

#include <filesystem>

namespace platform {

// The program names its asset files in one letter case while the files on disk may carry
// another ("corvane.ico" for "Corvane.ico"). Returns `path` itself when an entry of that exact
// name exists; otherwise the first entry of its folder, in listing order, whose name equals the
// last component ignoring ASCII letter case; otherwise `path` unchanged, so that opening it fails
// as it would have. Only the last component is looked up.
std::filesystem::path find_file_ignoring_case(const std::filesystem::path& path);

}  // namespace platform
