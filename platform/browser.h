#pragma once

#include <string>

#include "platform/process.h"

namespace platform {

// The two fixed addresses the program opens: the browser button's search engine and the
// Settings window's theme page.
inline constexpr char kSearchEngineAddress[] = "https://duckduckgo.com/";
inline constexpr char theme_page_address[] =
    "https://www.youtube.com/results?search_query=desktop+theme+wallpaper";

// Opens `address` in the user's default browser through xdg-open (found on PATH), the address
// as its single argument, no shell. The xdg-open process is adopted by `reaper`. Throws
// SpawnError when xdg-open cannot be started.
void open_in_browser(const std::string& address, ChildReaper& reaper);

}  // namespace platform
