// The records exchanged through the rendezvous directory: requests and
// replies on the sockets, and the list file of a process's windows. All
// values little-endian, all records of fixed size or length-checked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fu::xproc::wire {

constexpr std::uint32_t kRequestMagic = 0x50585546;  // "FUXP"
constexpr std::uint32_t kReplyMagic = 0x52585546;    // "FUXR"
constexpr std::uint32_t kListMagic = 0x4C585546;     // "FUXL"
constexpr std::uint16_t kVersion = 1;

enum class Kind : std::uint16_t {
  kSend = 1,     // deliver a message to a window, answer its result
  kRaise = 2,    // bring a window to the front
};

enum class Status : std::uint16_t {
  kHandled = 0,   // result is the window's answer
  kNoWindow = 1,  // the window is not (or no longer) published
};

struct Request {
  Kind kind = Kind::kSend;
  std::uint64_t window = 0;
  std::uint32_t message = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
};
constexpr std::size_t kRequestSize = 40;

struct Reply {
  Status status = Status::kHandled;
  std::int64_t result = 0;
};
constexpr std::size_t kReplySize = 16;

std::array<std::uint8_t, kRequestSize> EncodeRequest(const Request& r);
// nullopt for a wrong magic, version or kind.
std::optional<Request> DecodeRequest(const std::uint8_t* bytes, std::size_t size);
std::array<std::uint8_t, kReplySize> EncodeReply(const Reply& r);
std::optional<Reply> DecodeReply(const std::uint8_t* bytes, std::size_t size);

// One window in a list file.
struct ListedWindow {
  std::uint64_t id = 0;
  std::u16string className;
  std::u16string title;
};
// Limits a list file must keep; longer texts are cut when written.
constexpr std::size_t kMaxClassUnits = 256;
constexpr std::size_t kMaxTitleUnits = 4096;
constexpr std::size_t kMaxWindows = 1024;
constexpr std::size_t kMaxListBytes = 1 << 20;

std::vector<std::uint8_t> EncodeList(const std::vector<ListedWindow>& windows);
// nullopt for anything malformed: bad header, counts or lengths beyond the
// limits, records running past the end, bytes left over.
std::optional<std::vector<ListedWindow>> DecodeList(const std::uint8_t* bytes, std::size_t size);

}  // namespace fu::xproc::wire
