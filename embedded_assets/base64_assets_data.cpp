#include "embedded_assets/base64_assets_data.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/encodings.h"
#include "platform/safe_file.h"

namespace embedded_assets {

namespace fs = std::filesystem;

namespace {

// A table written from "assets" by auto_convert(): Base64 of many files, four thirds their size.
constexpr std::size_t kTableFileLimit = std::size_t{64} << 20;

[[noreturn]] void throw_file_error(const char* what, const fs::path& path) {
  const int error = errno != 0 ? errno : EIO;
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::string read_file(const fs::path& path, std::size_t limit) {
  try {
    return platform::read_regular_file(path, limit);
  } catch (const platform::FileReadError& error) {
    const bool opening = error.step() == platform::FileReadError::Step::open;
    throw fs::filesystem_error(
        std::string(opening ? "cannot open file (" : "cannot read file (") + error.what() + ")",
        path, error.code());
  }
}

void write_file(const fs::path& path, std::string_view bytes, std::ios::openmode mode) {
  errno = 0;
  std::ofstream out(path, mode | std::ios::trunc);
  if (!out) throw_file_error("cannot create file", path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw_file_error("cannot write file", path);
}

// build/data.txt by replacement: a link or FIFO put there is replaced, never written through.
void replace_table_file(const fs::path& path, std::string_view bytes) {
  try {
    platform::replace_file(path, bytes, platform::AtLink::replace);
  } catch (const platform::FileWriteError& error) {
    throw fs::filesystem_error(std::string("cannot write file (") + error.step() + ")", path,
                               error.code());
  }
}

// Lines end at LF, CR LF or a lone CR; a final line end does not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// Top-down like os.walk: a folder's own files first, then each sub-folder in listing order.
// Links to folders are neither entered nor taken as files; an unlistable folder adds nothing.
void walk(const fs::path& folder, std::vector<fs::path>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> own_files;
  std::vector<fs::path> sub_folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) {
      if (!it->is_symlink(type_ec)) sub_folders.push_back(it->path());
    } else {
      own_files.push_back(it->path());
    }
  }
  if (ec) return;
  files.insert(files.end(), own_files.begin(), own_files.end());
  for (const fs::path& sub : sub_folders) walk(sub, files);
}

void write_table_files(std::string_view table, std::ostream& log) {
  for (std::string_view line : split_lines(table)) {
    const std::optional<TableLine> parsed = match_table_line(line);
    if (!parsed) {
      log << "無法解析該資訊格式！\n" << std::flush;
      continue;
    }
    const std::string bytes = base64_decode(parsed->encoded_image);
    // The name holds only ASCII letters, digits and "_", so it cannot leave the folder.
    const std::string output = parsed->file_name + "." + parsed->file_extension;
    write_file(output, bytes, std::ios::binary);
    log << output << " 解壓完成!\n" << std::flush;
  }
}

constexpr std::string_view kPartialPrefix = ".assets-partial-";

// Partial extractions whose process has ended (killed mid-way): nobody will finish them.
void remove_abandoned_extractions() {
  std::vector<fs::path> abandoned;
  std::error_code error;
  for (fs::directory_iterator it(".", error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    if (name.rfind(kPartialPrefix, 0) == 0 && it->is_directory(ignored) &&
        !it->is_symlink(ignored) &&
        platform::writer_has_ended(std::string_view(name).substr(kPartialPrefix.size()))) {
      abandoned.push_back(it->path());
    }
  }
  for (const fs::path& folder : abandoned) fs::remove_all(folder, error);
}

}  // namespace

void auto_extract(std::ostream& log) { extract_table(asset_table(), log); }

void extract_table(std::string_view table, std::ostream& log) {
  std::error_code error;
  if (fs::exists(fs::symlink_status("assets", error))) {
    // Only when called on a folder that is already there: fill it in place.
    fs::create_directories("assets");
    fs::current_path("assets");
    write_table_files(table, log);
    return;
  }
  // Written into a folder of its own and renamed to "assets" once complete, so that "assets"
  // holds every file or does not exist, whenever the program is killed.
  remove_abandoned_extractions();
  const fs::path start = fs::current_path();
  const fs::path partial = std::string(kPartialPrefix) + std::to_string(::getpid());
  fs::remove_all(partial);  // a leftover of an earlier process that had our id
  fs::create_directory(partial);
  try {
    // The current directory follows the folder through the rename: it ends up in "assets".
    fs::current_path(partial);
    write_table_files(table, log);
    fs::rename(start / partial, start / "assets");
  } catch (...) {
    std::error_code ignored;
    fs::current_path(start, ignored);
    fs::remove_all(start / partial, ignored);
    throw;
  }
}

void auto_convert() {
  std::vector<fs::path> files;
  walk("assets", files);

  std::string text;
  for (const fs::path& file : files) {
    text += format_table_line(form_key(file.filename().string()),
                              base64_encode(read_file(file, platform::kAssetFileLimit)));
    text += '\n';
  }

  fs::create_directories("build");
  const fs::path output = fs::path("build") / "data.txt";
  std::string encoded;
  try {
    encoded = platform::to_default_encoding(text);
  } catch (const platform::EncodingError&) {
    // As a text file written in that encoding would be: emptied, not left stale.
    replace_table_file(output, "");
    throw;
  }
  replace_table_file(output, encoded);
}

void get_data_base64(std::ostream& out) {
  out << "data_base64 = "
      << base64_encode(read_file(fs::path("build") / "data.txt", kTableFileLimit)) << '\n';
}

}  // namespace embedded_assets
