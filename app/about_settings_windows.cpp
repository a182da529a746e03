// The About window and the Settings window of the tool bar.
//
// Neither building step is guarded: a step that fails (an icon that cannot be read, say) ends
// the building there, and the window keeps what the earlier steps made. The tool bar's command
// drops the error without a box.

#include "app/corvane.h"
#include "app/looks.h"
#include "platform/browser.h"

namespace app {

namespace {

std::string about_text(std::string_view version) {
  const std::string blanks(8, ' ');
  // Every line but the first starts with the blanks; the last one has no line end.
  const char* const lines[] = {
      "Vellora",
      nullptr,  // the version line
      "",
      "特別選用 *紅色* 作為電子書圖標!!!",
      "介面: Tcl/Tk 圖形工具包",
      "圖片: libpng、libjpeg-turbo 等",
      "",
      "特別感謝:",
      "我自己",
      "超慢的網路硬蝶",  // written so on purpose: 蝶, not 碟
      "超慢的電腦",
      "小鴉 (吉祥物)",
      "ICU (Unicode 文字處理)",
      "PCRE2 (資源表比對)",
      "libsodium (Base64 編解碼)",
      "文泉驛微米黑 (中文字型)",
      "",
      "Vellora 開發團隊 ~",
      "",
      "",
  };
  std::string text;
  for (const char* line : lines) {
    text += '\n';
    text += blanks;
    text += line != nullptr ? std::string(line) : "版本v" + std::string(version);
  }
  return text;
}

}  // namespace

void Corvane::about_window() {
  tk::Interp& tcl = *interp_;
  const std::string about = create_secondary_window("about", "關於", "480x320", half_life_icon);

  const std::string text = about_text(kVersion);
  const std::string photo = resize_picture(corvane, 230, 230);
  // The picture lives as long as the window that shows it.
  tcl.on_destroy(about, [this, photo] { interp_->call({"image", "delete", photo}); });

  const std::string label = about + ".label";
  tcl.call({"label", label, "-image", photo});
  tcl.call({"pack", label, "-side", "right"});

  const std::string about_layout = about + ".about_layout";
  tcl.call(looks::styled({"label", about_layout, "-text", text}, {looks::kText}));
  tcl.call({"place", about_layout, "-x", "0", "-y", "0"});

  // A placed label adds nothing to the window's requested size, and with these fonts the 21
  // lines are taller than 320 pixels: the window grows to show the text whole beside the picture.
  tcl.call({"update", "idletasks"});
  auto requested = [&tcl](const std::string& widget, const char* side) {
    return std::stoi(tcl.call({"winfo", side, widget}));
  };
  fit_secondary_window(about, requested(about_layout, "reqwidth") + requested(label, "reqwidth"),
                       requested(about_layout, "reqheight"));
}

void Corvane::settings_window() {
  tk::Interp& tcl = *interp_;
  const std::string settings = create_secondary_window("settings", "設定", "480x320", corvane);

  const std::string settings_layout = settings + ".settings_layout";
  tcl.call({"label", settings_layout});
  tcl.call({"pack", settings_layout, "-side", "top", "-fill", "x"});

  auto do_clean_config = [this, settings](const tk::Args&) {
    clean_config(settings);
    return std::string();
  };
  auto do_change_theme = [this](const tk::Args&) {
    open_page(platform::theme_page_address);
    return std::string();
  };

  const std::string btn = settings_layout + ".btn";
  tcl.call(looks::styled({"button", btn, "-text", "清理設定檔", "-command",
                          tcl.create_command("do_clean_config", do_clean_config, settings)},
                         {looks::kPadded}));
  const std::string btn2 = settings_layout + ".btn2";
  tcl.call(looks::styled({"button", btn2, "-text", "更換主題", "-command",
                          tcl.create_command("do_change_theme", do_change_theme, settings)},
                         {looks::kPadded}));
  tcl.call({"pack", btn, "-padx", "10", "-pady", "10", "-side", "left"});
  tcl.call({"pack", btn2, "-padx", "10", "-pady", "10", "-side", "right"});
}

}  // namespace app
