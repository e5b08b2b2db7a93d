#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/afxwin.h"
#include "platform/resources.h"

namespace fu {
namespace {

// Little-endian template bytes, as a resource compiler writes them.
struct Bytes {
  std::vector<std::uint8_t> b;
  Bytes& W(std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  Bytes& D(std::uint32_t v) { return W(static_cast<std::uint16_t>(v)).W(static_cast<std::uint16_t>(v >> 16)); }
  Bytes& T(const std::u16string& s) {
    for (char16_t c : s) W(c);
    return W(0);
  }
  Bytes& B(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
};

constexpr DWORD kMainStyle = WS_POPUP | WS_CAPTION | WS_DISABLED | DS_SETFONT;
constexpr DWORD kMainExStyle = WS_EX_NOACTIVATE | WS_EX_APPWINDOW | WS_EX_TRANSPARENT;

// The main dialog's template in the extended form: no menu, no class, an
// empty title, "MS Shell Dlg" 8, no controls.
Bytes MainDialogEx() {
  Bytes t;
  t.W(1).W(0xFFFF).D(0).D(kMainExStyle).D(kMainStyle).W(0);
  t.W(100).W(100).W(100).W(100);
  t.W(0).W(0).T(u"");
  t.W(8).W(400).B(0).B(1).T(u"MS Shell Dlg");
  return t;
}

TEST(DialogTemplate, ReadsTheExtendedForm) {
  const Bytes t = MainDialogEx();
  DialogTemplate d{};
  std::u16string title = u"x", face;
  ASSERT_TRUE(ParseDialogTemplate(t.b.data(), t.b.size(), &d, &title, &face));
  EXPECT_EQ(d.style, kMainStyle);
  EXPECT_EQ(d.exStyle, kMainExStyle);
  EXPECT_EQ(d.x, 100);
  EXPECT_EQ(d.cy, 100);
  EXPECT_EQ(d.pointSize, 8);
  EXPECT_EQ(title, u"");
  EXPECT_EQ(face, u"MS Shell Dlg");
}

TEST(DialogTemplate, ReadsTheClassicFormWithNamedMenuAndOrdinalClass) {
  Bytes t;
  t.D(WS_POPUP | DS_SETFONT).D(0).W(0).W(0).W(0).W(254).W(156);
  t.T(u"MENU").W(0xFFFF).W(0x0080).T(u"Title");
  t.W(9).T(u"Tahoma");
  DialogTemplate d{};
  std::u16string title, face;
  ASSERT_TRUE(ParseDialogTemplate(t.b.data(), t.b.size(), &d, &title, &face));
  EXPECT_EQ(d.style, static_cast<DWORD>(WS_POPUP | DS_SETFONT));
  EXPECT_EQ(d.cx, 254);
  EXPECT_EQ(d.cy, 156);
  EXPECT_EQ(title, u"Title");
  EXPECT_EQ(d.pointSize, 9);
  EXPECT_EQ(face, u"Tahoma");
}

// Every cut of a template ends in a refusal, never a read past its end.
TEST(DialogTemplate, TruncatedOrUnknownTemplatesAreRefused) {
  const Bytes t = MainDialogEx();
  DialogTemplate d{};
  std::u16string title, face;
  for (std::size_t n = 0; n < t.b.size(); ++n) {
    std::vector<std::uint8_t> cut(t.b.begin(), t.b.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(ParseDialogTemplate(cut.data(), cut.size(), &d, &title, &face)) << n << " bytes";
  }
  Bytes version2 = t;
  version2.b[0] = 2;
  EXPECT_FALSE(ParseDialogTemplate(version2.b.data(), version2.b.size(), &d, &title, &face));
  EXPECT_FALSE(ParseDialogTemplate(nullptr, 10, &d, &title, &face));
}

// The program's two templates, from the executable's DIALOG resources where
// it has them (Windows) and from the built-in table otherwise: the same
// values either way.
TEST(DialogTemplate, TheProgramsTemplates) {
#ifdef _WIN32
  HMODULE self = GetModuleHandleW(nullptr);
  EXPECT_NE(FindResourceW(self, MAKEINTRESOURCEW(103), RT_DIALOG), nullptr);
  EXPECT_NE(FindResourceW(self, MAKEINTRESOURCEW(665), RT_DIALOG), nullptr);
#endif
  const DialogTemplate* box = FindDialogTemplate(103);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->style, static_cast<DWORD>(WS_POPUP | WS_SYSMENU | DS_SETFONT));
  EXPECT_EQ(box->exStyle, 0u);
  EXPECT_EQ(box->cx, 254);
  EXPECT_EQ(box->cy, 156);
  EXPECT_EQ(std::u16string(box->fontFace), u"MS Shell Dlg");
  EXPECT_EQ(box->pointSize, 8);

  const DialogTemplate* main = FindDialogTemplate(665);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->style, kMainStyle);
  EXPECT_EQ(main->exStyle, kMainExStyle);
  EXPECT_EQ(main->x, 100);
  EXPECT_EQ(main->y, 100);
  EXPECT_EQ(main->cx, 100);
  EXPECT_EQ(main->cy, 100);
  EXPECT_EQ(std::u16string(main->title), u"");
}

}  // namespace
}  // namespace fu
