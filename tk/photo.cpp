/*
 * Copies RGBA pixels into Tk photo images, either an existing one found by name or a new one,
 * which is deleted again if it cannot be filled.
 */
#include "tk/photo.h"

#include <tk.h>

namespace tk {

void put_photo(Interp& interp, const std::string& photo_name, const platform::RgbaImage& image) {
  Tk_PhotoHandle handle = Tk_FindPhoto(interp.raw(), photo_name.c_str());
  if (handle == nullptr) throw TclError("no photo image " + photo_name);
  // Set to exactly the image's size, so a smaller replacement leaves no edge of the old picture.
  if (Tk_PhotoSetSize(interp.raw(), handle, image.width, image.height) != TCL_OK) {
    throw TclError("not enough memory for a photo image");
  }
  Tk_PhotoImageBlock block{};
  // Tk does not write through the pointer; its API just lacks the const.
  block.pixelPtr = const_cast<unsigned char*>(image.pixels.data());
  block.width = image.width;
  block.height = image.height;
  // Bytes per row, with no padding: a width of 16 gives 64. `pixels` must hold `height` such rows.
  block.pitch = image.width * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  // COMPOSITE_SET overwrites; blending would let the old picture show through transparent pixels.
  if (Tk_PhotoPutBlock(interp.raw(), handle, &block, 0, 0, image.width, image.height,
                       TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
    throw TclError("not enough memory for a photo image");
  }
}

std::string create_photo(Interp& interp, const platform::RgbaImage& image) {
  std::string name = interp.call({"image", "create", "photo"});
  try {
    put_photo(interp, name, image);
  } catch (...) {
    interp.call({"image", "delete", name});
    throw;
  }
  return name;
}

}  // namespace tk
