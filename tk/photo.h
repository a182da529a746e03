#pragma once

#include <string>

#include "platform/images/rgba_image.h"
#include "tk/interp.h"

namespace tk {

// Creates a new Tk photo image holding `image` and returns its name.
std::string create_photo(Interp& interp, const platform::RgbaImage& image);
// Replaces the pixels of an existing photo image.
void put_photo(Interp& interp, const std::string& photo_name, const platform::RgbaImage& image);

}  // namespace tk
