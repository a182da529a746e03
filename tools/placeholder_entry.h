#pragma once

#include <string>

#include "tk/interp.h"

namespace tools {

// The grey `placeholder` of an entry whose text lives in `variable` (which starts as it): it
// clears on focus in and comes back when the entry is left empty. The bindings' commands die with
// `owner`.
void bind_placeholder(tk::Interp& tcl, const std::string& entry, const std::string& variable,
                      const std::string& placeholder, const std::string& owner,
                      const std::string& stem = {});

}  // namespace tools
