#include "platform/title_bar.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#endif

namespace platform {

#ifdef _WIN32

void set_dark_title_bar(unsigned long window_id) {
  HMODULE dwmapi = LoadLibraryW(L"dwmapi");
  if (dwmapi == nullptr) return;  // an old Windows: no dark title bar, and nothing to report
  struct LibraryGuard {
    HMODULE module;
    ~LibraryGuard() { FreeLibrary(module); }
  } guard{dwmapi};

  HMODULE user32 = GetModuleHandleW(L"user32");
  if (user32 == nullptr) user32 = LoadLibraryW(L"user32");
  if (user32 == nullptr) throw std::runtime_error("無法載入 user32");

  using GetParentFn = HWND(WINAPI*)(HWND);
  using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  auto get_parent = reinterpret_cast<GetParentFn>(GetProcAddress(user32, "GetParent"));
  auto set_attribute =
      reinterpret_cast<DwmSetWindowAttributeFn>(GetProcAddress(dwmapi, "DwmSetWindowAttribute"));
  if (get_parent == nullptr || set_attribute == nullptr) {
    throw std::runtime_error("找不到 GetParent 或 DwmSetWindowAttribute");
  }

  constexpr DWORD kUseImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
  // Window handles always fit in 32 bits, so the Tk id survives an unsigned long.
  HWND top_level = get_parent(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window_id)));
  const int enabled = 1;
  set_attribute(top_level, kUseImmersiveDarkMode, &enabled, sizeof(enabled));
}

#else

void set_dark_title_bar(unsigned long /*window_id*/) {
  throw std::runtime_error("本系統沒有 Windows 視窗管理程式介面 (dwmapi)");
}

#endif

}  // namespace platform
