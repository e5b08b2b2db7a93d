#include <cstring>

#include "firmware/image.h"
#include "platform/debug.h"

namespace fu {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two hexadecimal digits at line[at], within the line's length.
bool ReadByte(const char* line, std::size_t length, std::size_t at, BYTE* value) {
  if (at + 2 > length) return false;
  const int high = HexDigit(line[at]);
  const int low = HexDigit(line[at + 1]);
  if (high < 0 || low < 0) return false;
  *value = static_cast<BYTE>(high << 4 | low);
  return true;
}

// Where the CR LF ending the line that starts at `begin` lies, looking no
// further than a line the buffer can hold; nullptr when there is none.
const char* FindLineEnd(const char* begin, const char* end) {
  const std::size_t window = static_cast<std::size_t>(end - begin);
  const std::size_t limit = window < kHexLineBufferBytes + 1 ? window : kHexLineBufferBytes + 1;
  const char* p = begin;
  const char* last = begin + limit;
  while (p < last) {
    const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(last - p));
    if (cr == nullptr) return nullptr;
    p = static_cast<const char*>(cr);
    if (p + 1 < end && p[1] == '\n') return p;
    ++p;
  }
  return nullptr;
}

constexpr BYTE kDataRecord = 0x00;
constexpr BYTE kEndOfFileRecord = 0x01;
constexpr std::size_t kRecordHeaderChars = 9;  // ":" count(2) address(4) type(2)

}  // namespace

bool ParseIntelHex(const char* text, DWORD size, FirmwareImage& image) {
  image.fill(0xFF);
  if (text == nullptr) return false;
  const char* const end = text + size;
  DWORD consumed = 0;
  while (consumed < size) {
    const char* begin = text + consumed;
    const char* eol = FindLineEnd(begin, end);
    if (eol == nullptr) return false;  // no CR LF in reach: the end record never came
    const std::size_t length = static_cast<std::size_t>(eol - begin);
    if (length >= kHexLineBufferBytes) return false;  // longer than the line buffer holds
    char line[kHexLineBufferBytes] = {};
    std::memcpy(line, begin, length);
    OutputDebugStringA(line);
    OutputDebugStringA("\r\n");
    consumed += static_cast<DWORD>(length) + 2;

    // Header ":%02x%04x%02x".
    BYTE count = 0, addressHigh = 0, addressLow = 0, type = 0;
    if (length < 1 || line[0] != ':' || !ReadByte(line, length, 1, &count) ||
        !ReadByte(line, length, 3, &addressHigh) || !ReadByte(line, length, 5, &addressLow) ||
        !ReadByte(line, length, 7, &type)) {
      return false;
    }
    // A record is exactly its header, `count` data pairs and the checksum
    // pair: a shorter line lacks bytes, a longer one hides a lost line end.
    if (length != kRecordHeaderChars + 2u * count + 2u) return false;

    if (type == kEndOfFileRecord) return true;
    BYTE sum = static_cast<BYTE>(count + addressHigh + addressLow + type);
    BYTE data[255];
    for (std::size_t i = 0; i < count; ++i) {
      if (!ReadByte(line, length, kRecordHeaderChars + 2 * i, &data[i])) return false;
      sum = static_cast<BYTE>(sum + data[i]);
    }
    BYTE checksum = 0;
    if (!ReadByte(line, length, kRecordHeaderChars + 2u * count, &checksum)) return false;
    if (type != kDataRecord) continue;  // address and start records change nothing
    if (static_cast<BYTE>(0x100 - sum) != checksum) return false;
    WORD address = static_cast<WORD>(addressHigh << 8 | addressLow);
    for (std::size_t i = 0; i < count; ++i) image[address++] = data[i];  // wraps at 0xFFFF
  }
  return false;  // the text, or its size, ended without an end record
}

}  // namespace fu
