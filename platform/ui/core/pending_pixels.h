// What a window showed last and what changed since the screen got it, for a
// presenter that puts pixels on the screen from a thread of its own (X11,
// Windows).
//
// The window's thread hands over every change as it paints (Put: it copies
// the changed rectangle and returns; it never waits for the screen). The
// presenter's thread takes, at its own pace, one rectangle that covers
// everything that changed since it last took (Take): changes that come
// faster than the screen can show them are shown together. It also learns
// whether the pixels cut out by the colour key changed, so that the window's
// shape is made anew only then.
//
// Plain C++ types only: the Windows backend includes this next to the
// system's headers. Any thread; one lock inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace fu::ui {

// A rectangle of pixels; right and bottom are outside it.
struct PixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

class PendingPixels {
 public:
  struct Frame {
    int width = 0, height = 0;  // the whole picture
    PixelRect rect;             // what changed since the last Take (all of it the first time)
    std::vector<std::uint32_t> pixels;  // rect's pixels, 0x00RRGGBB, rect.Width() per row
    // The pixels went to the place the presenter gave Take instead (laid out
    // the same way); `pixels` is then empty.
    bool inPlace = false;
    bool hasKey = false;
    std::uint32_t keyPixel = 0;  // 0x00RRGGBB: pixels of this value are cut out
    // Which pixels are cut out is not what it was at the last Take (the first
    // time: always). Then `shape` holds the picture's shape: one bit per
    // pixel, set where the pixel is shown, rows of (width + 7) / 8 bytes,
    // lowest bit first (the X bitmap order).
    bool shapeChanged = false;
    std::vector<std::uint8_t> shape;
  };

  // The window's thread: the picture now (`width` x `height` pixels,
  // 0x00RRGGBB, `width` per row), of which `changed` is what may differ from
  // the last Put (a new size: all of it). True when nothing was waiting
  // before: the presenter's thread is to be told.
  bool Put(const std::uint32_t* pixels, int width, int height, PixelRect changed, bool hasKey, std::uint32_t keyPixel);

  // The presenter's thread: what changed since it last took; false when
  // nothing did.
  bool Take(Frame* out) { return Take(out, nullptr, 0); }
  // The same, with a place of `room` pixels (memory the presenter shares
  // with the screen): a rectangle that fits there is copied there.
  bool Take(Frame* out, std::uint32_t* place, std::size_t room);

  // The presenter's thread, once it knows the window's size and before the
  // first picture: makes the copy of a `width` x `height` picture now, while
  // the window's thread is still painting, so that the first Put copies into
  // memory that is already there. The first Put still goes whole.
  void Prepare(int width, int height);

 private:
  void BuildShapeLocked(std::vector<std::uint8_t>* out) const;

  std::mutex mutex_;
  std::vector<std::uint32_t> mirror_;  // the picture as last Put
  int width_ = 0, height_ = 0;
  bool hasKey_ = false;
  std::uint32_t keyPixel_ = 0;
  PixelRect pending_;
  bool shapeChanged_ = true;
  bool waiting_ = false;  // something to take
  bool havePicture_ = false;  // a Put came (the mirror holds a picture)
};

// A frame's shape (its `shape` bits) as rectangles that cover exactly the
// pixels shown: rows alike are one band, each run of shown pixels in a
// band one rectangle, sorted by band, then from left to right (the X
// shape extension's YX-banded order). False when it takes more than
// `limit` rectangles.
bool ShapeRectangles(const PendingPixels::Frame& f, std::size_t limit, std::vector<PixelRect>* out);

}  // namespace fu::ui
