// CreateBitmapFromBmp on arbitrary bytes (a BITMAP resource): never a read
// past the end or an allocation beyond the surface limits, and a bitmap made
// has the size its header gives, with pixels the data actually holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fu::HBITMAP bitmap = fu::CreateBitmapFromBmp(data, size);
  if (bitmap == nullptr) return 0;
  fu::BITMAP bm{};
  if (fu::GetObjectW(bitmap, sizeof bm, &bm) != static_cast<int>(sizeof bm)) std::abort();
  if (bm.bmWidth <= 0 || bm.bmHeight <= 0) std::abort();
  // At least one bit of data for every pixel.
  if (static_cast<std::uint64_t>(bm.bmWidth) * static_cast<std::uint64_t>(bm.bmHeight) > 8 * size) std::abort();
  fu::DeleteObject(bitmap);
  return 0;
}
