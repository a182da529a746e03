#include "embedded_assets/base64_assets_data.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/encodings.h"

namespace embedded_assets {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_file_error(const char* what, const fs::path& path) {
  const int error = errno != 0 ? errno : EIO;
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::string read_file(const fs::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw_file_error("cannot open file", path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw_file_error("cannot read file", path);
  return bytes;
}

void write_file(const fs::path& path, std::string_view bytes, std::ios::openmode mode) {
  errno = 0;
  std::ofstream out(path, mode | std::ios::trunc);
  if (!out) throw_file_error("cannot create file", path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw_file_error("cannot write file", path);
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

}  // namespace

void auto_extract(std::ostream& log) { extract_table(asset_table(), log); }

void extract_table(std::string_view table, std::ostream& log) {
  fs::create_directories("assets");
  fs::current_path("assets");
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

void auto_convert() {
  std::vector<fs::path> files;
  walk("assets", files);

  std::string text;
  for (const fs::path& file : files) {
    text += format_table_line(form_key(file.filename().string()), base64_encode(read_file(file)));
    text += '\n';
  }

  fs::create_directories("build");
  const fs::path output = fs::path("build") / "data.txt";
  errno = 0;
  std::ofstream out(output, std::ios::trunc);
  if (!out) throw_file_error("cannot create file", output);
  // Encoded only after opening, as a text file would be: a name the encoding cannot hold leaves
  // data.txt empty rather than stale.
  const std::string encoded = platform::to_default_encoding(text);
  out.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
  out.close();
  if (!out) throw_file_error("cannot write file", output);
}

void get_data_base64(std::ostream& out) {
  out << "data_base64 = " << base64_encode(read_file(fs::path("build") / "data.txt")) << '\n';
}

}  // namespace embedded_assets
