// ParseDialogTemplate on arbitrary bytes (a DIALOG resource): never a read
// past the end, and the texts it returns come from inside the template.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/afxwin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fu::DialogTemplate parsed{};
  std::u16string title, face;
  if (!fu::ParseDialogTemplate(data, size, &parsed, &title, &face)) return 0;
  // Each text and its terminator are two bytes a unit, after at least the
  // fixed fields.
  if (2 * (title.size() + 1 + face.size()) > size) std::abort();
  if (parsed.id != 0) std::abort();
  const fu::RECT r = fu::DialogUnitsToPixels(parsed);
  if (r.right - r.left < 0 && parsed.cx >= 0) std::abort();
  return 0;
}
