// PNG coding through the Windows Imaging Component, and whole-file reads and
// writes with UTF-8 paths. Plain buffers only, so that this part needs no
// header of the drawing layer (whose Win32-shaped names the system headers
// also define).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fu::gdi::wic {

// An 8-bit RGB PNG of `height` rows of `width` pixels, 3 bytes each in the
// order blue, green, red, rows top-down without padding.
bool EncodeBgrPng(const std::uint8_t* bgr, int width, int height, std::vector<std::uint8_t>* out);

// Decodes a PNG into 4 bytes per pixel (blue, green, red, alpha), rows
// top-down. Fails on anything but a complete, valid PNG, and on images wider
// or taller than maxDimension or with more than maxPixels pixels.
bool DecodePngBgra(const void* data, std::size_t size, unsigned maxDimension, std::size_t maxPixels,
                   unsigned* width, unsigned* height, std::vector<std::uint8_t>* bgra);

// Writes the bytes to a temporary file beside `path` and moves it over
// `path`, so that a reader never sees half a file.
bool WriteFileReplacing(const std::string& utf8Path, const std::vector<std::uint8_t>& bytes);
// The whole file (at most maxSize bytes; larger files fail).
bool ReadWholeFile(const std::string& utf8Path, std::size_t maxSize, std::vector<std::uint8_t>* bytes);

}  // namespace fu::gdi::wic
