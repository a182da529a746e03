#pragma once

namespace platform {

// Asks the Windows window manager for a dark title bar on the top-level window that holds the
// Tk window `window_id` (its `winfo id`). On Windows without dwmapi nothing is done. Throws
// std::runtime_error on failure, and always on systems without the Windows libraries.
void set_dark_title_bar(unsigned long window_id);

}  // namespace platform
