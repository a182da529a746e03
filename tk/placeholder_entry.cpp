#include "tk/placeholder_entry.h"

namespace tk {

void bind_placeholder(Interp& tcl, const std::string& entry, const std::string& variable,
                      const std::string& placeholder, const std::string& owner,
                      const std::string& stem) {
  Interp* interp = &tcl;
  auto out_of_the_box = [interp, entry, variable, placeholder](const Args&) {
    if (interp->get_var(variable).empty()) {
      interp->set_var(variable, placeholder);
      interp->call({entry, "configure", "-foreground", "gray"});
    }
    return std::string();
  };
  auto on_click = [interp, entry, variable, placeholder](const Args&) {
    if (interp->get_var(variable) == placeholder) {
      interp->set_var(variable, "");
      interp->call({entry, "configure", "-foreground", "black"});
    }
    return std::string();
  };
  tcl.call({"bind", entry, "<FocusOut>",
            tcl.create_command("out_of_the_box" + stem, out_of_the_box, owner)});
  tcl.call({"bind", entry, "<FocusIn>", tcl.create_command("on_click" + stem, on_click, owner)});
}

}  // namespace tk
