/*
 * Builds firmware image texts in Intel HEX, repeatable because the random bytes and layout choices
 * come from one generator seeded with the image id. StandInHex picks the form by id, Body makes
 * the raw bytes, and Record wraps slices of them with count, address, type and checksum. The
 * generator is passed by reference through these steps, so adding, dropping or reordering a draw
 * changes what is drawn after it.
 */
#include "hexgen.h"

#include <algorithm>
#include <cstdio>

namespace fu::hexgen {
namespace {

// splitmix64: small, fast and the same on every compiler.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // n must not be zero. Body's calls meet this because its loop runs only when size is at least 4.
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Next() >> 56); }

 private:
  std::uint64_t state_;
};

// The checksum makes all bytes of the record add up to 0 modulo 256. For type 4, address 0 and
// data 08 00 the sum is 2 + 4 + 8 = 0x0E, so the line is :020000040800F2. The count has two hex
// digits, so data may hold at most 255 bytes.
std::string Record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
  std::uint8_t sum = static_cast<std::uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  std::string line = head;
  for (std::uint8_t b : data) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
    sum = static_cast<std::uint8_t>(sum + b);
  }
  char check[3];
  std::snprintf(check, sizeof check, "%02X", static_cast<std::uint8_t>(0x100 - sum) & 0xFF);
  line += check;
  line += "\r\n";
  return line;
}

// The image body: a little vector table, a tag naming the stand-in, then
// pseudo-random code bytes.
std::vector<std::uint8_t> Body(std::uint16_t id, std::uint32_t size, Random& random) {
  std::vector<std::uint8_t> body(size);
  for (auto& b : body) b = random.Byte();
  // Overwrites up to sixteen words in little-endian order, so 0x20002000 is stored as 00 20 00 20.
  // Word 0 uses up a draw too, although its vector is then replaced.
  for (std::uint32_t i = 0; i + 4 <= 0x40 && i + 4 <= size; i += 4) {
    std::uint32_t vector = 0x08000100u + (random.Below(size / 2) & ~1u) + 1u;
    if (i == 0) vector = 0x20002000u;  // initial stack pointer
    for (int k = 0; k < 4; ++k) body[i + k] = static_cast<std::uint8_t>(vector >> (8 * k));
  }
  char tag[48];
  int n = std::snprintf(tag, sizeof tag, "FLASHUPGRADE STAND-IN IMAGE %u", static_cast<unsigned>(id));
  for (int k = 0; k < n && 0x40u + k < size; ++k) body[0x40 + k] = static_cast<std::uint8_t>(tag[k]);
  return body;
}

std::string SmallForm(std::uint16_t id, Random& random) {
  struct Piece {
    std::uint16_t address;
    std::vector<std::uint8_t> data;
  };
  std::vector<Piece> pieces;
  // Cuts [from, to) into pieces of 1 to 16 bytes; body[0] belongs to address from. A gap may jump
  // past to, which ends the loop and leaves the tail uncovered.
  auto cover = [&](std::uint32_t from, std::uint32_t to, const std::vector<std::uint8_t>& body) {
    std::uint32_t address = from;
    while (address < to) {
      if (random.Below(40) == 0) {  // an unused gap, left at 0xFF
        address += 1 + random.Below(48);
        continue;
      }
      std::uint32_t count = std::min<std::uint32_t>(1 + random.Below(16), to - address);
      Piece piece{static_cast<std::uint16_t>(address), {}};
      piece.data.assign(body.begin() + (address - from), body.begin() + (address - from + count));
      pieces.push_back(std::move(piece));
      address += count;
    }
  };
  // Code below the 8 KB the keyboard takes (its last 16 bytes are the
  // trailer the program writes), and a block of settings data above it that
  // is never sent.
  const std::uint32_t codeEnd = 0x1E00 + random.Below(0x1E0);
  // codeEnd is at most 0x1E00 + 0x1DF = 0x1FDF, below the trailer at 0x1FF0.
  cover(0x0000, codeEnd, Body(id, codeEnd, random));
  std::vector<std::uint8_t> settings(0x100);
  for (auto& b : settings) b = random.Byte();
  cover(0x3000, 0x3100, settings);
  // Shuffles the pieces from the back. The end record is added afterwards because it has to stay
  // last.
  for (std::size_t i = pieces.size(); i > 1; --i) std::swap(pieces[i - 1], pieces[random.Below(static_cast<std::uint32_t>(i))]);
  std::string text;
  for (const Piece& piece : pieces) text += Record(0x00, piece.address, piece.data);
  text += ":00000001FF\r\n";
  return text;
}

std::string LargeForm(std::uint16_t id, std::uint32_t size, Random& random) {
  const std::vector<std::uint8_t> upper{0x08, 0x00};
  // Most images fill the whole size; 3047 ends a few bytes short, so its last
  // data record is shorter than 16 bytes.
  const std::uint32_t end = id == 3047 ? size - 7 : size;
  // For 3047 end is 0x7FF9, so the record at 0x7FF0 carries 9 bytes.
  const std::vector<std::uint8_t> body = Body(id, end, random);
  std::string text = Record(0x04, 0x0000, upper);
  for (std::uint32_t address = 0; address < end; address += 16) {
    if (address == 0x8000 && size == 0x10000) text += Record(0x04, 0x0000, upper);
    const std::uint32_t count = std::min<std::uint32_t>(16, end - address);
    text += Record(0x00, static_cast<std::uint16_t>(address),
                   std::vector<std::uint8_t>(body.begin() + address, body.begin() + address + count));
  }
  // Start address: the reset vector, written high byte first.
  text += Record(0x05, 0x0000, {body[7], body[6], body[5], body[4]});
  text += ":00000001FF\r\n";
  return text;
}

}  // namespace

std::vector<std::uint16_t> StandInIds() {
  return {3032, 3033, 3035, 3036, 3037, 3038, 3039, 3040, 3041, 3042, 3043, 3044, 3045, 3046, 3047};
}

// These ids and the ones LargeImageSize accepts must stay disjoint and together cover StandInIds;
// an id in neither gets an empty text from StandInHex.
bool IsSmallForm(std::uint16_t id) {
  return id == 3032 || id == 3033 || id == 3035 || id == 3036 || id == 3038 || id == 3039;
}

std::uint32_t LargeImageSize(std::uint16_t id) {
  if (id >= 3044 && id <= 3046) return 0x10000;
  if (id == 3037 || (id >= 3040 && id <= 3043) || id == 3047) return 0x8000;
  return 0;
}

std::string StandInHex(std::uint16_t id) {
  Random random(0x464C415348ull * 65537u + id);
  if (IsSmallForm(id)) return SmallForm(id, random);
  if (const std::uint32_t size = LargeImageSize(id)) return LargeForm(id, size, random);
  return {};
}

}  // namespace fu::hexgen
