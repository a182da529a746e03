#pragma once

#include <ostream>
#include <string_view>

#include "embedded_assets/codec.h"

namespace embedded_assets {

// The embedded asset table: one `key = "base64"` line per picture or icon, each ended by LF.
std::string_view asset_table();

// Creates "assets" in the current directory, makes it the current directory for good and writes
// every table file into it, one console line per file. The files go into a folder of their own
// that becomes "assets" only once complete, so a killed or failed extraction leaves no "assets";
// on a failure (a file-system error or a bad payload) the current directory is given back and
// the error thrown. Partial folders of extractions whose process has ended are removed.
void auto_extract(std::ostream& log);

// auto_extract() for any table text; lines that do not parse are reported on `log` and skipped.
// Called on an "assets" folder that exists already, it writes into that folder in place.
void extract_table(std::string_view table, std::ostream& log);

// Rebuilds a table from whatever files "assets" holds (walked top-down, unsorted) and writes it to
// "build/data.txt" in the default text encoding, replacing whatever stands there (a link
// included) in one step. Throws on an unreadable file (not a regular file, or larger than
// platform::kAssetFileLimit), an unusable "build", or text the encoding cannot hold (data.txt is
// then left empty).
void auto_convert();

// Prints "data_base64 = " and the Base64 of "build/data.txt".
void get_data_base64(std::ostream& out);

}  // namespace embedded_assets
