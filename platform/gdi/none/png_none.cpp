// No PNG coder: for programs that never save or read a picture (the
// command-line program), so that they need no image library. Every call
// fails and writes nothing, as with a file it cannot open.
#include "gdi/gdi_objects.h"

namespace fu {

bool EncodePng(const Surface&, std::vector<std::uint8_t>*) { return false; }

bool SaveSurfaceAsPng(const Surface&, const std::string&) { return false; }

bool DecodePng(const void*, std::size_t, Surface*) { return false; }

bool LoadPngFile(const std::string&, Surface*) { return false; }

}  // namespace fu
