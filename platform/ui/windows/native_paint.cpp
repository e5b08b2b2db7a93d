// What the presenter adds to the native windows on Windows: their WM_PAINT
// from the layer's pixels, and the monitors' DPI. Apart from the rest of the
// native side (native_host.cpp), so that a program without the presenter (the
// command-line program, whose native windows are only found, never shown)
// imports nothing of GDI.
#include <windows.h>

#include <algorithm>
#include <cstddef>

#include "ui/windows/native_host.h"

namespace fu::ui::native {

void PaintFromPixels(void* window, const std::uint32_t* pixels, int width, int height) {
  const HWND hwnd = static_cast<HWND>(window);
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(hwnd, &ps);
  RECT client;
  ::GetClientRect(hwnd, &client);
  int drawnWidth = 0, drawnHeight = 0;
  if (pixels != nullptr) {
    // Only the rows and columns asked for: the rows as a top-down DIB of
    // their own, the columns by the source's x.
    RECT part{};
    const RECT all{0, 0, width, height};
    if (::IntersectRect(&part, &ps.rcPaint, &all)) {
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      info.bmiHeader.biWidth = width;
      info.bmiHeader.biHeight = -(part.bottom - part.top);  // top row first
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      ::SetDIBitsToDevice(dc, part.left, part.top, static_cast<DWORD>(part.right - part.left),
                          static_cast<DWORD>(part.bottom - part.top), part.left, 0, 0,
                          static_cast<UINT>(part.bottom - part.top),
                          pixels + static_cast<std::size_t>(part.top) * width, &info, DIB_RGB_COLORS);
    }
    drawnWidth = width;
    drawnHeight = height;
  }
  // What the pixels do not cover (a window grown before its next picture).
  HBRUSH black = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
  if (client.right > drawnWidth) {
    RECT r{drawnWidth, 0, client.right, client.bottom};
    ::FillRect(dc, &r, black);
  }
  if (client.bottom > drawnHeight) {
    RECT r{0, drawnHeight, std::min<LONG>(drawnWidth, client.right), client.bottom};
    ::FillRect(dc, &r, black);
  }
  ::EndPaint(hwnd, &ps);
}

int DpiAt(int x, int y) {
  // GetDpiForMonitor lives in shcore.dll from Windows 8.1 on.
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const GetDpiForMonitorFn getDpi = [] {
    HMODULE shcore = ::LoadLibraryW(L"shcore.dll");
    return shcore != nullptr
               ? reinterpret_cast<GetDpiForMonitorFn>(reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor")))
               : nullptr;
  }();
  const HMONITOR monitor = ::MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
  UINT dpiX = 0, dpiY = 0;
  if (getDpi != nullptr && monitor != nullptr && getDpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &dpiX, &dpiY) == S_OK &&
      dpiX > 0) {
    return static_cast<int>(dpiX);
  }
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

}  // namespace fu::ui::native
