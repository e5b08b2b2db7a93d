// ParseIntelHex on arbitrary bytes: it must never read outside the text,
// never crash, and succeed only on a text that has an end record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "firmware/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fu::FirmwareImage image;
  if (size > 0xFFFFFFFFu) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const bool parsed = fu::ParseIntelHex(text, static_cast<fu::DWORD>(size), image);
  if (parsed) {
    // A success passed an end record, which ends in CR LF.
    bool found = false;
    for (std::size_t i = 0; i + 2 <= size && !found; ++i) found = text[i] == '\r' && text[i + 1] == '\n';
    if (!found) std::abort();
  }
  return 0;
}
