#pragma once

#include <string>

#include "tk/interp.h"

namespace tk {

// The grey `placeholder` of an entry whose text lives in `variable` (which starts as it): it
// clears on focus in and comes back when the entry is left empty. The bindings' commands die with
// `owner`.
void bind_placeholder(Interp& tcl, const std::string& entry, const std::string& variable,
                      const std::string& placeholder, const std::string& owner,
                      const std::string& stem = {});

}  // namespace tk
