#pragma once

#include <filesystem>
#include <string_view>

#include "tk/interp.h"

namespace tk {

// Sets a window's icon from an icon file (".ico" and any other picture the image library reads).
// X11 window managers take no ".ico": the file is decoded and handed over with `wm iconphoto`.
// Throws with a short text when the file is missing or not a picture.
void set_window_icon(Interp& interp, std::string_view window, const std::filesystem::path& file);

}  // namespace tk
