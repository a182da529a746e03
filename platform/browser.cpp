/*
 * Hands an address to the desktop's own opener and leaves the started process to the reaper.
 */
#include "platform/browser.h"

namespace platform {

void open_in_browser(const std::string& address, ChildReaper& reaper) {
  reaper.adopt(detail::spawn({"xdg-open", address}, true));
}

}  // namespace platform
