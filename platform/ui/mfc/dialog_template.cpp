// Dialog templates as resources hold them (DLGTEMPLATE, DLGTEMPLATEEX) and
// their size in pixels. Every read is checked against the resource's size:
// a template is data, and the parser does not trust it.
#include <cmath>
#include <string>

#include "platform/afxwin.h"

namespace fu {

namespace {

// Reads little-endian fields of a template resource without running past
// its end.
class TemplateReader {
 public:
  TemplateReader(const void* data, std::size_t size) : p_(static_cast<const std::uint8_t*>(data)), size_(size) {}
  bool Word(WORD* out) {
    if (size_ - at_ < 2) return false;
    *out = static_cast<WORD>(p_[at_] | (p_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool Dword(DWORD* out) {
    WORD lo, hi;
    if (!Word(&lo) || !Word(&hi)) return false;
    *out = lo | (static_cast<DWORD>(hi) << 16);
    return true;
  }
  bool Short(short* out) {
    WORD w;
    if (!Word(&w)) return false;
    *out = static_cast<short>(w);
    return true;
  }
  bool Skip(std::size_t n) {
    if (size_ - at_ < n) return false;
    at_ += n;
    return true;
  }
  // A NUL-terminated UTF-16 text.
  bool Text(std::u16string* out) {
    out->clear();
    for (;;) {
      WORD c;
      if (!Word(&c)) return false;
      if (c == 0) return true;
      out->push_back(static_cast<char16_t>(c));
    }
  }
  // A menu or class field: nothing (0), an ordinal (0xFFFF, n) or a text.
  bool NameOrOrdinal() {
    WORD first;
    if (!Word(&first)) return false;
    if (first == 0) return true;
    if (first == 0xFFFF) return Skip(2);
    std::u16string rest;
    return Text(&rest);
  }

 private:
  const std::uint8_t* p_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

bool ParseDialogTemplate(const void* data, std::size_t size, DialogTemplate* out, std::u16string* title,
                         std::u16string* fontFace) {
  if (data == nullptr || out == nullptr || title == nullptr || fontFace == nullptr) return false;
  TemplateReader r(data, size);
  DialogTemplate t{};
  WORD version = 0, signature = 0, items = 0;
  const bool extended = size >= 4 && static_cast<const std::uint8_t*>(data)[2] == 0xFF &&
                        static_cast<const std::uint8_t*>(data)[3] == 0xFF;
  if (extended) {
    DWORD helpId;
    if (!r.Word(&version) || !r.Word(&signature) || version != 1 || !r.Dword(&helpId) || !r.Dword(&t.exStyle) ||
        !r.Dword(&t.style)) {
      return false;
    }
  } else if (!r.Dword(&t.style) || !r.Dword(&t.exStyle)) {
    return false;
  }
  if (!r.Word(&items) || !r.Short(&t.x) || !r.Short(&t.y) || !r.Short(&t.cx) || !r.Short(&t.cy)) return false;
  if (!r.NameOrOrdinal() || !r.NameOrOrdinal() || !r.Text(title)) return false;
  fontFace->clear();
  t.pointSize = 0;
  if ((t.style & DS_SETFONT) != 0) {
    if (!r.Word(&t.pointSize)) return false;
    if (extended && !r.Skip(4)) return false;  // weight, italic, character set
    if (!r.Text(fontFace)) return false;
  }
  *out = t;
  return true;
}

RECT DialogUnitsToPixels(const DialogTemplate& tmpl) {
  // Base units of "MS Shell Dlg" 8 at 96 DPI: 6 x 13 pixels; other sizes
  // scale with the point size.
  const double baseX = 6.0 * (tmpl.pointSize ? tmpl.pointSize : 8) / 8.0;
  const double baseY = 13.0 * (tmpl.pointSize ? tmpl.pointSize : 8) / 8.0;
  auto px = [&](int v) { return static_cast<LONG>(std::lround(v * baseX / 4.0)); };
  auto py = [&](int v) { return static_cast<LONG>(std::lround(v * baseY / 8.0)); };
  RECT r{px(tmpl.x), py(tmpl.y), 0, 0};
  r.right = r.left + px(tmpl.cx);
  r.bottom = r.top + py(tmpl.cy);
  return r;
}

}  // namespace fu
