// Writes the stand-in skin bitmaps.
//
//   fu-skingen DIR      writes every bitmap into DIR (normally res/skin)
//   fu-skingen --list   prints "ID FILE" for each bitmap
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/skingen/skin_art.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR | --list\n", argv[0]);
    return 2;
  }
  const auto skin = fu::skingen::GenerateSkin();
  if (std::strcmp(argv[1], "--list") == 0) {
    for (const auto& bitmap : skin) std::printf("%d %s\n", bitmap.id, bitmap.fileName.c_str());
    return 0;
  }
  for (const auto& bitmap : skin) {
    const std::string path = std::string(argv[1]) + "/" + bitmap.fileName;
    const auto bytes = fu::skingen::EncodeBmp24(bitmap.picture);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "fu-skingen: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
