// The drawing part of one repaint of the 500 x 353 skinned dialog: the
// background copy, a keyed button image and the text blocks, after warm-up
// (faces opened and glyphs cached by the first iterations).
#include <benchmark/benchmark.h>

#include "platform/gdi.h"

namespace fu {
namespace {

// Times the repainting of a dialog-sized picture held entirely in memory. A Scene builds the DCs,
// bitmaps and fonts once, and its Paint composes background, button and text into the window
// bitmap. Paint can be repeated because it starts by covering that whole bitmap. The second
// benchmark borrows only a Scene's window DC and its 16-high font to time a single centred,
// wrapped text call.
HFONT Font(int height) {
  return CreateFontW(height, 0, 0, 0, FW_LIGHT, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS,
                     CLIP_CHARACTER_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     u"BRINDLE DIN Pro-Light");
}

struct Scene {
  HDC window, background, button;
  HBITMAP windowBmp, backgroundBmp, buttonBmp;
  HFONT fonts[3];
  Scene() {
    window = CreateCompatibleDC(nullptr);
    background = CreateCompatibleDC(nullptr);
    button = CreateCompatibleDC(nullptr);
    windowBmp = CreateCompatibleBitmap(nullptr, 500, 353);
    backgroundBmp = CreateCompatibleBitmap(nullptr, 500, 353);
    buttonBmp = CreateCompatibleBitmap(nullptr, 174, 45);
    GetBitmapSurface(backgroundBmp)->Fill(0x202830);
    // This value reads the same from either end, so it matches the RGB(255, 0, 255) key in Paint
    // whichever byte holds red.
    GetBitmapSurface(buttonBmp)->Fill(0xFF00FF);
    // Leaves a 4 pixel border in the key colour on each side (174 - 170 and 45 - 41), so the blit
    // has pixels to skip as well as to copy.
    RECT face{4, 4, 170, 41};
    HBRUSH b = CreateSolidBrush(RGB(200, 0, 40));
    // A memory DC draws into the bitmap selected into it, so this must come before the FillRect
    // below and before Paint.
    SelectObject(window, windowBmp);
    SelectObject(background, backgroundBmp);
    SelectObject(button, buttonBmp);
    FillRect(button, &face, b);
    DeleteObject(b);
    fonts[0] = Font(30);
    fonts[1] = Font(20);
    fonts[2] = Font(16);
  }
  void Paint() {
    BitBlt(window, 0, 0, 500, 353, background, 0, 0, SRCCOPY);
    TransparentBlt(window, 307, 294, 174, 45, button, 0, 0, 174, 45, RGB(255, 0, 255));
    SetBkMode(window, TRANSPARENT);
    SetTextColor(window, RGB(255, 255, 255));
    struct Block {
      int font, top;
      const char16_t* text;
    };
    const Block blocks[] = {
        {0, 21, u"TX PANEL 6.0 FIRMWARE UPGRADE 7.4.18"},
        {1, 144, u"Your TX PANEL 6.0\r\nis currently on\r\nVersion  7.4.10"},
        {2, 240, u"Do not disconnect your device until the transfer is complete.\nDisconnecting your "
                 u"device while the transfer is in progress may damage your device."},
    };
    for (const Block& b : blocks) {
      HGDIOBJ old = SelectObject(window, fonts[b.font]);
      RECT r{25, b.top, 500, 353};
      // Format 0 breaks lines only at the line breaks in the text; whatever passes the right edge
      // at 500 is clipped, not wrapped.
      DrawTextW(window, b.text, -1, &r, 0);
      SelectObject(window, old);
    }
  }
};

void BM_DialogPaint(benchmark::State& state) {
  Scene scene;
  for (int i = 0; i < 3; ++i) scene.Paint();  // warm-up
  for (auto _ : state) {
    scene.Paint();
    benchmark::DoNotOptimize(GetBitmapSurface(scene.windowBmp)->data());
  }
}
BENCHMARK(BM_DialogPaint)->Unit(benchmark::kMicrosecond);

void BM_TextBlockChinese(benchmark::State& state) {
  Scene scene;
  SelectObject(scene.window, scene.fonts[2]);
  RECT r{25, 240, 475, 353};
  const char16_t* text = u"请勿在传输完成前断开设备。\n传输过程中断开设备可能会损坏设备。";
  DrawTextW(scene.window, text, -1, &r, DT_CENTER | DT_WORDBREAK | DT_WORD_ELLIPSIS);
  for (auto _ : state) {
    // A fresh copy for each pass, since DrawTextW takes a writable rectangle.
    RECT rr = r;
    benchmark::DoNotOptimize(DrawTextW(scene.window, text, -1, &rr, DT_CENTER | DT_WORDBREAK | DT_WORD_ELLIPSIS));
  }
}
BENCHMARK(BM_TextBlockChinese)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace fu
