// The program's entry point: the platform runs the one application object,
// which gets the program's arguments.
#include "platform/afxwin.h"
#include "sim/sim_setting.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Pixel buffers (a window's picture, a decoded bitmap, what goes to the
  // screen: 128 KB and more) come from the system and go back to it when
  // they are freed. Left to itself the allocator raises this bound once the
  // first such buffer is freed, and then keeps every later one in the heap
  // of the thread that freed it.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  if (const int status = fu::CheckSimSetting("flash-upgrade"); status != 0) return status;
  return fu::AfxWinMain(argc, argv);
}
