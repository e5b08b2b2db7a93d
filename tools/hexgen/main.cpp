// fu-hexgen OUTDIR: writes the stand-in firmware images OUTDIR/<id>.hex.
#include <cstdio>
#include <fstream>
#include <string>

#include "hexgen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  for (std::uint16_t id : fu::hexgen::StandInIds()) {
    const std::string path = std::string(argv[1]) + "/" + std::to_string(id) + ".hex";
    // Binary mode keeps the CR LF line ends as generated. OUTDIR must already exist.
    std::ofstream out(path, std::ios::binary);
    out << fu::hexgen::StandInHex(id);
    // A failed open shows up here too, since writing to a failed stream does nothing.
    if (!out) {
      std::fprintf(stderr, "fu-hexgen: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
