/*
 * Writes the trailer in two layers: the stamp fills the last 16 bytes, then the size, check value
 * and version overwrite the final seven, leaving nine stamp bytes.
 */
#include "device/device_transaction.h"
#include "firmware/image.h"
#include "platform/little_endian.h"

namespace fu {

std::atomic<BYTE> ImageStamp{0xA0};

void FinishImage(FirmwareImage& image, const ImageProfile& profile, const FirmwareVersion& packageVersion,
                 bool parsed) {
  const BYTE stamp = ImageStamp.load();
  const BYTE next = stamp + 1;
  ImageStamp.store(next >= 0xA0 && next <= 0xA3 ? next : 0xA0);
  const DWORD size = profile.imageSize;
  if (size < 16 || size > kFirmwareImageBytes || profile.tail > size) return;  // no such profile
  for (DWORD i = size - 16; i < size; ++i) image[i] = stamp;
  if (!parsed) return;
  WriteUint16Le(image.data() + size - 7, static_cast<std::uint16_t>(size & 0xFFFF));
  // With T = 6 the checked range ends at S-7, the low size byte, so the size has to be written
  // first.
  WriteUint16Le(image.data() + size - 5, ComputeCheckValue(image.data(), size - profile.tail));
  image[size - 3] = packageVersion.major;
  image[size - 2] = packageVersion.minor;
  image[size - 1] = packageVersion.patch;
}

}  // namespace fu
