/*
 * Converts requests, replies and window lists to byte messages and back, independent of the host's
 * byte order and struct padding. Each message opens with a magic number and a version, which the
 * decoders check before accepting anything. Encoders push fields through a Writer and decoders
 * pull them through a Reader in the same order, so a layout change must be made on both sides.
 * Malformed input gives an empty optional, not a partial result.
 */
#include "ui/xproc/wire.h"

#include <algorithm>

namespace fu::xproc::wire {
namespace {

// Unchecked output cursor: the caller must supply a buffer large enough for everything written.
class Writer {
 public:
  explicit Writer(std::uint8_t* out) : out_(out) {}
  void U16(std::uint16_t v) { Bytes(v, 2); }
  void U32(std::uint32_t v) { Bytes(v, 4); }
  void U64(std::uint64_t v) { Bytes(v, 8); }

 private:
  void Bytes(std::uint64_t v, int n) {
    // Lowest byte goes first, so the 16-bit value 0x1234 is stored as 34 12.
    for (int i = 0; i < n; ++i) *out_++ = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::uint8_t* out_;
};

class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t size) : p_(p), left_(size) {}
  bool U16(std::uint16_t& v) { return Bytes(v, 2); }
  bool U32(std::uint32_t& v) { return Bytes(v, 4); }
  bool U64(std::uint64_t& v) { return Bytes(v, 8); }
  std::size_t Left() const { return left_; }

 private:
  template <typename T>
  bool Bytes(T& v, std::size_t n) {
    // A short read fails before touching the value or the position, so the caller's variable keeps
    // its initial value.
    if (left_ < n) return false;
    std::uint64_t x = 0;
    // Widening before the shift matters: a byte would promote only to int, too narrow for the
    // 56-bit shift of an eighth byte.
    for (std::size_t i = 0; i < n; ++i) x |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
    v = static_cast<T>(x);
    p_ += n;
    left_ -= n;
    return true;
  }
  const std::uint8_t* p_;
  std::size_t left_;
};

}  // namespace

std::array<std::uint8_t, kRequestSize> EncodeRequest(const Request& r) {
  // The fields below take 40 bytes, and Writer has no bounds check, so kRequestSize must not fall
  // below that.
  std::array<std::uint8_t, kRequestSize> out{};
  Writer w(out.data());
  w.U32(kRequestMagic);
  w.U16(kVersion);
  w.U16(static_cast<std::uint16_t>(r.kind));
  w.U64(r.window);
  w.U32(r.message);
  w.U32(0);
  w.U64(r.wParam);
  w.U64(static_cast<std::uint64_t>(r.lParam));
  return out;
}

std::optional<Request> DecodeRequest(const std::uint8_t* bytes, std::size_t size) {
  if (size != kRequestSize) return std::nullopt;
  Reader rd(bytes, size);
  std::uint32_t magic = 0, reserved = 0;
  std::uint16_t version = 0, kind = 0;
  std::uint64_t lParam = 0;
  Request r;
  // Results of these reads are ignored because the exact size test above already settled the
  // length.
  rd.U32(magic);
  rd.U16(version);
  rd.U16(kind);
  rd.U64(r.window);
  rd.U32(r.message);
  rd.U32(reserved);
  rd.U64(r.wParam);
  rd.U64(lParam);
  if (magic != kRequestMagic || version != kVersion || reserved != 0) return std::nullopt;
  // Checked as a raw number before the cast, so Request never carries a kind other than these two.
  if (kind != static_cast<std::uint16_t>(Kind::kSend) &&
      kind != static_cast<std::uint16_t>(Kind::kRaise)) {
    return std::nullopt;
  }
  r.kind = static_cast<Kind>(kind);
  // Undoes the encoder's unsigned cast: -1 travels as eight FF bytes and comes back as -1.
  r.lParam = static_cast<std::int64_t>(lParam);
  return r;
}

std::array<std::uint8_t, kReplySize> EncodeReply(const Reply& r) {
  std::array<std::uint8_t, kReplySize> out{};
  Writer w(out.data());
  w.U32(kReplyMagic);
  w.U16(kVersion);
  w.U16(static_cast<std::uint16_t>(r.status));
  w.U64(static_cast<std::uint64_t>(r.result));
  return out;
}

std::optional<Reply> DecodeReply(const std::uint8_t* bytes, std::size_t size) {
  if (size != kReplySize) return std::nullopt;
  Reader rd(bytes, size);
  std::uint32_t magic = 0;
  std::uint16_t version = 0, status = 0;
  std::uint64_t result = 0;
  rd.U32(magic);
  rd.U16(version);
  rd.U16(status);
  rd.U64(result);
  if (magic != kReplyMagic || version != kVersion) return std::nullopt;
  if (status != static_cast<std::uint16_t>(Status::kHandled) &&
      status != static_cast<std::uint16_t>(Status::kNoWindow)) {
    return std::nullopt;
  }
  Reply r;
  r.status = static_cast<Status>(status);
  r.result = static_cast<std::int64_t>(result);
  return r;
}

std::vector<std::uint8_t> EncodeList(const std::vector<ListedWindow>& windows) {
  // Windows past the limit are dropped silently, and the header stores the reduced count so it
  // matches the entries that follow.
  const std::size_t count = std::min(windows.size(), kMaxWindows);
  std::vector<std::uint8_t> out(12);
  Writer(out.data()).U32(kListMagic);
  Writer(out.data() + 4).U16(kVersion);
  Writer(out.data() + 6).U16(0);
  Writer(out.data() + 8).U32(static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const ListedWindow& lw = windows[i];
    const std::size_t nc = std::min(lw.className.size(), kMaxClassUnits);
    const std::size_t nt = std::min(lw.title.size(), kMaxTitleUnits);
    const std::size_t at = out.size();
    // Twelve bytes hold the id and both lengths, then two per unit: lengths 3 and 5 add 28 bytes.
    // Growing may move the storage, so the Writer is created only afterwards.
    out.resize(at + 12 + 2 * (nc + nt));
    Writer w(out.data() + at);
    w.U64(lw.id);
    w.U16(static_cast<std::uint16_t>(nc));
    w.U16(static_cast<std::uint16_t>(nt));
    for (std::size_t k = 0; k < nc; ++k) w.U16(lw.className[k]);
    for (std::size_t k = 0; k < nt; ++k) w.U16(lw.title[k]);
  }
  return out;
}

std::optional<std::vector<ListedWindow>> DecodeList(const std::uint8_t* bytes, std::size_t size) {
  if (size > kMaxListBytes) return std::nullopt;
  Reader rd(bytes, size);
  std::uint32_t magic = 0, count = 0;
  std::uint16_t version = 0, reserved = 0;
  if (!rd.U32(magic) || !rd.U16(version) || !rd.U16(reserved) || !rd.U32(count)) {
    return std::nullopt;
  }
  // Bounding count here also limits the reserve below, which would otherwise follow a number taken
  // from the input.
  if (magic != kListMagic || version != kVersion || reserved != 0 || count > kMaxWindows) {
    return std::nullopt;
  }
  std::vector<ListedWindow> windows;
  windows.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    ListedWindow lw;
    std::uint16_t nc = 0, nt = 0;
    if (!rd.U64(lw.id) || !rd.U16(nc) || !rd.U16(nt)) return std::nullopt;
    if (nc > kMaxClassUnits || nt > kMaxTitleUnits) return std::nullopt;
    // Confirms the text is present before the strings are sized; lengths 3 and 5 need 16 bytes
    // left. The reads below therefore succeed.
    if (rd.Left() < 2 * (static_cast<std::size_t>(nc) + nt)) return std::nullopt;
    lw.className.resize(nc);
    lw.title.resize(nt);
    std::uint16_t unit = 0;
    for (auto& c : lw.className) c = rd.U16(unit) ? static_cast<char16_t>(unit) : u'\0';
    for (auto& c : lw.title) c = rd.U16(unit) ? static_cast<char16_t>(unit) : u'\0';
    windows.push_back(std::move(lw));
  }
  // Leftover bytes mean the count and the contents disagree, so the whole list is refused.
  if (rd.Left() != 0) return std::nullopt;
  return windows;
}

}  // namespace fu::xproc::wire
