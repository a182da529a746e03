#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/safe_file.h"

namespace settings {

// The rewrite's system calls sit behind the platform's seam; tests and the benchmark replace
// them through these names.
using FileOps = platform::FileOps;
using ScopedFileOps = platform::ScopedFileOps;
using platform::file_ops;

// The whole content of `file` (at most platform::kConfigFileLimit bytes, a regular file);
// throws ConfigError (with the system's reason) when it can't be opened or read.
std::string read_whole_file(const std::filesystem::path& file);

// Replaces `file` with `bytes` so that it always holds either its old or its new content (see
// platform::replace_file). A symbolic link at `file` is followed, not replaced; a dangling one
// gets its target created. A file we may not write is refused. On failure, throws ConfigError
// and leaves `file` as it was.
void replace_file_atomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace settings
