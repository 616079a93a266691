// Dialog template 200 as the system reads it from the task library's
// resources (an extended dialog template) holds what the framework's own
// template says: one description, two forms, kept alike here.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/os/bstr.h"
#include "platform/os/path.h"
#include "res/dialog_200.h"

namespace {

// The fields of a DLGTEMPLATEEX and its DLGITEMTEMPLATEEX items.
class Reader {
 public:
  // The reader borrows the bytes and copies none, so the module they come from must stay loaded
  // while it is in use.
  Reader(const unsigned char* p, size_t n) : p_(p), n_(n) {}
  template <typename T>
  T Get() {
    T v{};
    // Checked before the copy, so a short template throws and the position stays where it was.
    if (at_ + sizeof v > n_) throw std::runtime_error("template cut short");
    // Fields after a string may sit at odd offsets for their type; copying bytes avoids an
    // unaligned load.
    std::memcpy(&v, p_ + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  // Reads UTF-16 units up to the zero, which is consumed too, so the next read starts at the
  // following field.
  std::string Text() {
    std::u16string s;
    for (char16_t c; (c = Get<char16_t>()) != 0;) s.push_back(c);
    return platform::Utf16ToAnsi(s);
  }
  // A name or an ordinal: 0xFFFF then the number.
  std::string NameOrOrdinal() {
    // Only looked at, not consumed: when it is no ordinal mark, this unit is the first character
    // of the string that Text() reads. A lone zero, meaning none, comes back as an empty string.
    if (Peek() == 0xFFFF) {
      Get<uint16_t>();
      switch (Get<uint16_t>()) {
        case 0x0082: return "Static";
        case 0x0080: return "Button";
        default: return "#ordinal";
      }
    }
    return Text();
  }
  // Rounds up to a multiple of four counted from the template's start: 61 becomes 64, and 64
  // stays.
  void AlignDword() { at_ = (at_ + 3) & ~size_t(3); }

 private:
  // Gives 0 when fewer than two bytes are left; NameOrOrdinal then goes on to Text(), whose Get
  // throws.
  uint16_t Peek() {
    uint16_t v{};
    if (at_ + 2 <= n_) std::memcpy(&v, p_ + at_, 2);
    return v;
  }
  const unsigned char* p_;
  size_t n_;
  size_t at_ = 0;
};

// The format has no field offsets, so the reads must keep exactly this order and these widths; one
// wrong size shifts everything after it.
platform::DialogTemplate ReadResource(HMODULE module, uint16_t id) {
  HRSRC res = ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
  if (!res) throw std::runtime_error("no dialog resource");
  const auto* p = static_cast<const unsigned char*>(::LockResource(::LoadResource(module, res)));
  Reader r(p, ::SizeofResource(module, res));
  platform::DialogTemplate t;
  t.id = id;
  EXPECT_EQ(r.Get<uint16_t>(), 1);       // version
  EXPECT_EQ(r.Get<uint16_t>(), 0xFFFF);  // extended
  r.Get<uint32_t>();                     // help id
  t.exStyle = r.Get<uint32_t>();
  t.style = r.Get<uint32_t>();
  uint16_t count = r.Get<uint16_t>();
  t.x = r.Get<int16_t>();
  t.y = r.Get<int16_t>();
  t.cx = r.Get<int16_t>();
  t.cy = r.Get<int16_t>();
  EXPECT_EQ(r.NameOrOrdinal(), "");  // no menu
  EXPECT_EQ(r.NameOrOrdinal(), "");  // the dialog class
  t.caption = r.Text();
  // The format has these font fields only when the style asks for a font; they are read
  // unconditionally, so the template must set one.
  t.pointSize = r.Get<uint16_t>();
  t.weight = r.Get<uint16_t>();
  t.italic = r.Get<uint8_t>() != 0;
  t.charset = r.Get<uint8_t>();
  t.fontName = r.Text();
  for (uint16_t i = 0; i < count; ++i) {
    // The strings and extra bytes before an item can end anywhere, but each item starts on a
    // four-byte boundary.
    r.AlignDword();
    platform::DialogItemTemplate item;
    r.Get<uint32_t>();  // help id
    item.exStyle = r.Get<uint32_t>();
    item.style = r.Get<uint32_t>();
    item.x = r.Get<int16_t>();
    item.y = r.Get<int16_t>();
    item.cx = r.Get<int16_t>();
    item.cy = r.Get<int16_t>();
    // The extended format stores 32 bits here; the cast keeps the low 16, so 0xFFFFFFFF becomes
    // 0xFFFF.
    item.id = uint16_t(r.Get<uint32_t>());
    item.className = r.NameOrOrdinal();
    item.text = r.NameOrOrdinal();
    // Creation data is stepped over byte by byte, so that the next item is found after it.
    uint16_t extra = r.Get<uint16_t>();
    for (uint16_t b = 0; b < extra; ++b) r.Get<uint8_t>();
    t.items.push_back(item);
  }
  return t;
}

void ExpectSame(const platform::DialogTemplate& got, const platform::DialogTemplate& want) {
  EXPECT_EQ(got.style, want.style);
  EXPECT_EQ(got.exStyle, want.exStyle);
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.cx, want.cx);
  EXPECT_EQ(got.cy, want.cy);
  EXPECT_EQ(got.caption, want.caption);
  EXPECT_EQ(got.fontName, want.fontName);
  EXPECT_EQ(got.pointSize, want.pointSize);
  EXPECT_EQ(got.weight, want.weight);
  EXPECT_EQ(got.italic, want.italic);
  EXPECT_EQ(got.charset, want.charset);
  // Stops this function on a mismatch, since the loop indexes both lists by the wanted size.
  ASSERT_EQ(got.items.size(), want.items.size());
  for (size_t i = 0; i < want.items.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    const auto &g = got.items[i], &w = want.items[i];
    EXPECT_EQ(g.id, w.id);
    // Window classes are named without regard to case; the resource
    // compiler writes them in capitals.
    EXPECT_TRUE(platform::EqualsNoCase(g.className, w.className)) << g.className;
    EXPECT_EQ(g.text, w.text);
    EXPECT_EQ(g.style, w.style);
    EXPECT_EQ(g.exStyle, w.exStyle);
    EXPECT_EQ(g.x, w.x);
    EXPECT_EQ(g.y, w.y);
    EXPECT_EQ(g.cx, w.cx);
    EXPECT_EQ(g.cy, w.cy);
  }
}

TEST(Win32DialogResource, TaskLibraryCarriesTemplate200AsTheFrameworkDescribesIt) {
  wchar_t path[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dll(path, n);
  dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"cvdbrx.dll";
  // Mapped as data only: its resources can be read, but none of its code runs.
  HMODULE library = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(library, nullptr);
  ExpectSame(ReadResource(library, res::kProgressDialogId), res::ProgressDialogTemplate());
  ::FreeLibrary(library);
  // Every module made with the library's objects carries it too.
  ExpectSame(ReadResource(::GetModuleHandleW(nullptr), res::kProgressDialogId), res::ProgressDialogTemplate());
}

}  // namespace
