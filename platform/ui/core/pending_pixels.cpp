/*
 * Gathers the pictures drawn for a window until they are fetched for showing, and passes on only
 * the rectangle that changed. Put compares a new picture with a full copy, the mirror, and merges
 * the differences into one pending rectangle; Take copies that rectangle out and clears it.
 * Several Puts before a Take thus become one frame, announced once. Prepare can make the mirror
 * ahead of the first picture, and ShapeRectangles turns a frame's bitmap of pixels outside the
 * colour key into rectangles. One mutex guards the state these calls share.
 */
#include "ui/core/pending_pixels.h"

#include <algorithm>
#include <cstring>

namespace fu::ui {

// `pixels` is the whole picture, rows packed without padding, though only `changed` is compared.
// True means a frame has newly become ready to Take; false covers bad sizes, no difference and a
// frame already announced.
bool PendingPixels::Put(const std::uint32_t* pixels, int width, int height, PixelRect changed, bool hasKey,
                        std::uint32_t keyPixel) {
  if (pixels == nullptr || width <= 0 || height <= 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (width != width_ || height != height_ || !havePicture_) {
    // A prepared copy of this size is all zero already.
    if (width != width_ || height != height_) {
      mirror_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    }
    width_ = width;
    height_ = height;
    // The mirror is all zero here, so the whole picture has to be compared to fill it.
    changed = PixelRect{0, 0, width, height};
    pending_ = changed;  // a new picture goes to the screen whole
    shapeChanged_ = true;
    havePicture_ = true;
  }
  if (hasKey != hasKey_ || (hasKey && keyPixel != keyPixel_)) {
    hasKey_ = hasKey;
    keyPixel_ = keyPixel;
    shapeChanged_ = true;
  }
  // Clipping keeps the row offsets below inside both buffers.
  changed.left = std::max(changed.left, 0);
  changed.top = std::max(changed.top, 0);
  changed.right = std::min(changed.right, width);
  changed.bottom = std::min(changed.bottom, height);
  // Only what really differs from the last picture is shown anew: a step of
  // the progress bar repaints the whole bar, of which a column or two
  // changed.
  PixelRect differs;
  for (int y = changed.top; y < changed.bottom && !changed.Empty(); ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + changed.left;
    std::uint32_t* to = mirror_.data() + at;
    const std::uint32_t* from = pixels + at;
    const int count = changed.Width();
    if (std::memcmp(to, from, static_cast<std::size_t>(count) * sizeof(std::uint32_t)) == 0) continue;
    // The row is known to differ somewhere, so both scans stop inside it. With changed.left = 20
    // and differences at 3 and 6, the row's rectangle runs from 23 to 27.
    int first = 0, last = count - 1;
    while (to[first] == from[first]) ++first;
    while (to[last] == from[last]) --last;
    // Must run before the memcpy, which overwrites the old pixels it compares.
    for (int x = first; x <= last && hasKey_ && !shapeChanged_; ++x) {
      // A pixel that comes into or out of the colour key changes the shape.
      if ((to[x] == keyPixel_) != (from[x] == keyPixel_)) shapeChanged_ = true;
    }
    std::memcpy(to + first, from + first, static_cast<std::size_t>(last - first + 1) * sizeof(std::uint32_t));
    const PixelRect row{changed.left + first, y, changed.left + last + 1, y + 1};
    // Rows come from top to bottom, so the first one fixes the top and the latest one the bottom.
    differs = differs.Empty() ? row
                              : PixelRect{std::min(differs.left, row.left), differs.top, std::max(differs.right, row.right),
                                          row.bottom};
  }
  if (!differs.Empty()) {
    pending_ = pending_.Empty() ? differs
                                : PixelRect{std::min(pending_.left, differs.left), std::min(pending_.top, differs.top),
                                            std::max(pending_.right, differs.right),
                                            std::max(pending_.bottom, differs.bottom)};
  }
  // A change of key alone goes on with an empty rectangle, since the shape must still be renewed.
  if (pending_.Empty() && !shapeChanged_) return false;
  const bool tell = !waiting_;
  waiting_ = true;
  return tell;
}

// Uses the caller's buffer `place` if it holds `room` pixels enough, and out->pixels otherwise;
// inPlace says which. Returns false with *out untouched when no frame is waiting.
bool PendingPixels::Take(Frame* out, std::uint32_t* place, std::size_t room) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!waiting_ || width_ == 0) return false;
  out->width = width_;
  out->height = height_;
  out->rect = pending_;
  const std::size_t count = static_cast<std::size_t>(std::max(pending_.Width(), 0)) *
                            static_cast<std::size_t>(std::max(pending_.Height(), 0));
  out->inPlace = place != nullptr && count <= room;
  std::uint32_t* to = place;
  if (out->inPlace) {
    out->pixels.clear();
  } else {
    out->pixels.resize(count);
    to = out->pixels.data();
  }
  for (int y = pending_.top; y < pending_.bottom; ++y) {
    // Rows are packed to the rectangle's own width: for one 4 wide and 2 high, 8 pixels are
    // written and the second row starts at 4.
    std::memcpy(to + static_cast<std::size_t>(y - pending_.top) * pending_.Width(),
                mirror_.data() + static_cast<std::size_t>(y) * width_ + pending_.left,
                static_cast<std::size_t>(pending_.Width()) * sizeof(std::uint32_t));
  }
  out->hasKey = hasKey_;
  out->keyPixel = keyPixel_;
  out->shapeChanged = shapeChanged_;
  out->shape.clear();
  // shapeChanged with an empty shape therefore means that there is no colour key.
  if (shapeChanged_ && hasKey_) BuildShapeLocked(&out->shape);
  pending_ = PixelRect{};
  shapeChanged_ = false;
  waiting_ = false;
  return true;
}

void PendingPixels::Prepare(int width, int height) {
  if (width <= 0 || height <= 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (havePicture_ || (width == width_ && height == height_)) return;
  }
  // Made outside the lock: a Put that comes meanwhile does not wait for it.
  std::vector<std::uint32_t> made(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  // Checked again because a Put or another Prepare may have set a size while the lock was free.
  std::lock_guard<std::mutex> lock(mutex_);
  if (havePicture_ || (width == width_ && height == height_)) return;
  // `made` now holds the old buffer and outlives the lock, so that memory is freed after the mutex
  // is released.
  mirror_.swap(made);
  width_ = width;
  height_ = height;
}

// The caller holds mutex_. One bit per pixel, set where it is not the key, leftmost pixel in the
// lowest bit; rows fill whole bytes, so a width of 10 takes 2.
void PendingPixels::BuildShapeLocked(std::vector<std::uint8_t>* out) const {
  const std::size_t stride = (static_cast<std::size_t>(width_) + 7) / 8;
  out->assign(stride * static_cast<std::size_t>(height_), 0);
  for (int y = 0; y < height_; ++y) {
    const std::uint32_t* row = mirror_.data() + static_cast<std::size_t>(y) * width_;
    std::uint8_t* bits = out->data() + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width_; x += 8) {
      unsigned byte = 0;
      for (int k = 0; k < 8 && x + k < width_; ++k) byte |= static_cast<unsigned>(row[x + k] != keyPixel_) << k;
      bits[x / 8] = static_cast<std::uint8_t>(byte);
    }
  }
}

// False, with *out empty, when the bitmap is too short or more than `limit` rectangles would be
// needed.
bool ShapeRectangles(const PendingPixels::Frame& f, std::size_t limit, std::vector<PixelRect>* out) {
  out->clear();
  if (f.width <= 0 || f.height <= 0) return true;
  const std::size_t stride = (static_cast<std::size_t>(f.width) + 7) / 8;
  if (f.shape.size() < stride * static_cast<std::size_t>(f.height)) return false;
  auto shown = [&](const std::uint8_t* row, int x) { return (row[x / 8] >> (x % 8)) & 1; };
  // The band of rows alike that ends at `bottom`: one rectangle per run.
  auto band = [&](int top, int bottom) {
    const std::uint8_t* row = f.shape.data() + static_cast<std::size_t>(top) * stride;
    // Runs on to limit + 1 rectangles, which is how the end of the function recognises too many.
    for (int x = 0; x < f.width && out->size() <= limit;) {
      // Eight hidden pixels are skipped at once, but only from a byte boundary.
      if (row[x / 8] == 0 && x % 8 == 0) {
        x += 8;
        continue;
      }
      if (!shown(row, x)) {
        ++x;
        continue;
      }
      const int left = x;
      while (x < f.width && shown(row, x)) ++x;
      out->push_back(PixelRect{left, top, x, bottom});
    }
  };
  int top = 0;
  // The extra step at y = height closes the last band without reading `at`. Rows A, A, B give
  // band(0, 2) and band(2, 3).
  for (int y = 1; y <= f.height && out->size() <= limit; ++y) {
    const std::uint8_t* at = f.shape.data() + static_cast<std::size_t>(y) * stride;
    if (y < f.height && std::memcmp(at, at - stride, stride) == 0) continue;
    band(top, y);
    top = y;
  }
  if (out->size() > limit) {
    out->clear();
    return false;
  }
  return true;
}

}  // namespace fu::ui
