#include "tk/window_icon.h"

#include "platform/file_names.h"
#include "platform/images/image_file.h"
#include "tk/photo.h"

namespace tk {

void set_window_icon(Interp& interp, std::string_view window, const std::filesystem::path& file) {
  platform::RgbaImage icon = platform::load_rgba_image(platform::find_file_ignoring_case(file));
  std::string photo = create_photo(interp, icon);
  try {
    interp.call({"wm", "iconphoto", window, photo});
  } catch (...) {
    interp.call({"image", "delete", photo});
    throw;
  }
  // The window manager keeps its own copy of the pixels.
  interp.call({"image", "delete", photo});
}

}  // namespace tk
