// The standard streams on linux: write(2) on the descriptors, whole, under
// the process's one console lock.
#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace fu {
namespace {

std::mutex g_consoleMutex;

int Descriptor(StandardStream stream) { return stream == StandardStream::Out ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

bool StandardStreamIsTerminal(StandardStream stream) { return ::isatty(Descriptor(stream)) == 1; }

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

int StandardStreamColumns(StandardStream stream) {
  struct winsize size {};
  // A file or pipe has no window size, so 0 means the width is unknown.
  if (::ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool WriteStandardStream(StandardStream stream, std::string_view text) {
  // Held across all partial writes and shared by both streams, so texts from two threads do not
  // interleave.
  std::lock_guard<std::mutex> lock(g_consoleMutex);
  const int fd = Descriptor(stream);
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure, since retrying could loop forever; earlier bytes may already be out.
    if (n <= 0) return false;
    // If 4 of 10 bytes were taken, the next pass sends the other 6.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace fu
