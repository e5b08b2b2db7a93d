/*
 * Sends a keyboard its firmware image: it picks a profile, parses the matching HEX resource, adds
 * the trailer, then sends a header and numbered blocks through DeviceTransaction. The checks on
 * the image and the host's chance to stop all come before the header, so ending there sends the
 * keyboard nothing. Header and blocks share the host's scratch buffer, and a block goes out only
 * after the exchange before it succeeded. The report's stage is updated along the way to tell
 * where the run ended.
 */
#include "firmware/transfer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "companion/tray_notify.h"
#include "device/device_transaction.h"
#include "firmware/image.h"
#include "firmware/standin_guard.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/little_endian.h"
#include "platform/resources.h"

namespace fu {
namespace {

// The companion tray application's notice for "a transfer starts".
constexpr DWORD kTrayTransferStarting = 14;

// The transfer header (CMD_TRANSFER_BEGIN's payload), numbers low byte first.
constexpr std::size_t kHeaderMarker = 0;      // always 0x01
// A whole 0x10000-byte image is announced as 0 here; the block count and block size still show how
// much follows.
constexpr std::size_t kHeaderByteCount = 1;   // 16 bits: bytes to write, truncated
constexpr std::size_t kHeaderBlockCount = 3;  // 32 bits
constexpr std::size_t kHeaderBlockSize = 7;   // 8 bits
constexpr std::size_t kHeaderCheckValue = 8;  // 16 bits: the image's check value
constexpr std::size_t kHeaderBytes = 10;
// A block (CMD_TRANSFER_BLOCK's payload): its 16-bit number, then its bytes.
constexpr std::size_t kBlockNumberBytes = 2;

// The HEX text of a resource, read in place; nullptr when it is missing or
// cannot be loaded.
const char* LoadHexResource(WORD id, DWORD* size) {
  HMODULE self = GetModuleHandleW(nullptr);
  const std::string digits = std::to_string(id);
  std::u16string name = u"#";
  // The digits are ASCII, so each char widens to the same char16_t; id 3037 becomes "#3037".
  name.append(digits.begin(), digits.end());
  HRSRC found = FindResourceW(self, name.c_str(), kHexResourceType);
  if (found == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(self, found);
  if (loaded == nullptr) return nullptr;
  *size = SizeofResource(self, found);
  // The text stays in the module's resource memory, so the caller frees nothing and must go by the
  // size, as no terminating zero is promised.
  return static_cast<const char*>(LockResource(loaded));
}

bool UsableProfile(const ImageProfile& p) {
  // The block limit leaves room for the 2-byte number: 59 - 2 = 57, the largest block size in the
  // profiles. A start offset below the image size keeps the later subtraction from giving zero or
  // wrapping.
  return p.resourceId != 0 && p.imageSize >= 16 && p.imageSize <= kFirmwareImageBytes && p.blockSize >= 1 &&
         p.blockSize <= kCommandScratchSize - kBlockNumberBytes && p.startOffset < p.imageSize &&
         p.tail <= p.imageSize;
}

}  // namespace

bool TransferFirmware(FirmwareHost* mainWindow, DeviceLink* link, ProgressTarget* upgradeDialog,
                      TransferReport* report) {
  TransferReport local;
  TransferReport& out = report != nullptr ? *report : local;
  out = TransferReport{};
  // Copies the link's status fields at once, because the next exchange clears them.
  const auto failed = [&](TransferReport::Stage stage, DWORD result) {
    out.stage = stage;
    out.result = result;
    out.readStatus = link->readStatus;
    out.writeStatus = link->writeStatus;
    return false;
  };

  ImageProfile profile;
  // With a null or different link the profile stays empty and the run ends at the UsableProfile
  // check, which is why the code past that check can use both pointers without testing them.
  if (mainWindow != nullptr && link != nullptr && link == mainWindow->KeyboardLink()) {
    NotifyTrayWindow(kTrayTransferStarting);
    profile = SelectImageProfile(mainWindow->ModelCode(), mainWindow->PreviousVersion(),
                                 link->attributes.ProductID);
  }
  if (upgradeDialog == nullptr) return false;
  out.stage = TransferReport::Stage::NoImage;
  if (!UsableProfile(profile)) {
    DebugLine("transfer: no firmware image for model code %u", mainWindow != nullptr ? mainWindow->ModelCode() : 0u);
    return false;
  }
  DWORD textSize = 0;
  const char* text = LoadHexResource(profile.resourceId, &textSize);
  if (text == nullptr) {
    DebugLine("transfer: the firmware image %u is missing", static_cast<unsigned>(profile.resourceId));
    return false;
  }

  auto image = std::make_unique<FirmwareImage>();
  const bool parsed = ParseIntelHex(text, textSize, *image);
  // Called before the parse result is tested, so ImageStamp advances on a failed parse too.
  FinishImage(*image, profile, mainWindow->PackageVersion(), parsed);
  if (!parsed) {
    DebugLine("transfer: the firmware image %u does not parse", static_cast<unsigned>(profile.resourceId));
    return false;
  }
  if (!MaySendImageTo(*image, *link)) {
    out.stage = TransferReport::Stage::StandInRefused;
    return false;
  }

  const DWORD byteCount = profile.imageSize - profile.startOffset;
  // Rounds up: 0x8000 - 0x1000 = 28672 bytes in blocks of 57 make 503 full blocks and one of a
  // single byte, 504 in all.
  const DWORD blocks = byteCount / profile.blockSize + (byteCount % profile.blockSize != 0 ? 1 : 0);
  // Covers all S bytes, including the trailer and anything below startOffset that is not sent, so
  // it must follow FinishImage. The trailer's own check value stops T bytes short of the end.
  const std::uint16_t imageCheck = ComputeCheckValue(image->data(), profile.imageSize);
  out.blocks = blocks;
  upgradeDialog->SetProgressRange(0, static_cast<WORD>(blocks));

  if (!mainWindow->MayBeginWriting()) {
    DebugLine("transfer: stopped before the header; nothing was written");
    out.stage = TransferReport::Stage::Stopped;
    return false;
  }
  CommandScratchSpan scratch = mainWindow->CommandScratch();
  // The header fills 10 bytes but the whole buffer is sent, so bytes left from an earlier command
  // would go out with it.
  std::fill(scratch.begin(), scratch.end(), BYTE{0});
  scratch[kHeaderMarker] = 0x01;
  WriteUint16Le(scratch.data() + kHeaderByteCount, static_cast<std::uint16_t>(byteCount & 0xFFFF));
  WriteUint32Le(scratch.data() + kHeaderBlockCount, blocks);
  scratch[kHeaderBlockSize] = profile.blockSize;
  WriteUint16Le(scratch.data() + kHeaderCheckValue, imageCheck);
  static_assert(kHeaderBytes <= kCommandScratchSize);
  if (const DWORD result = DeviceTransaction(link, CMD_TRANSFER_BEGIN, scratch.data(), kCommandScratchSize);
      result != 0) {
    DebugLine("transfer: the keyboard did not take the header (image %u, %lu bytes in %lu blocks)",
              static_cast<unsigned>(profile.resourceId), static_cast<unsigned long>(byteCount),
              static_cast<unsigned long>(blocks));
    return failed(TransferReport::Stage::Header, result);
  }
  DebugLine("transfer: header taken: image %u, %lu bytes from offset 0x%lX in %lu blocks of %u, check value 0x%04X",
            static_cast<unsigned>(profile.resourceId), static_cast<unsigned long>(byteCount),
            static_cast<unsigned long>(profile.startOffset), static_cast<unsigned long>(blocks),
            static_cast<unsigned>(profile.blockSize), static_cast<unsigned>(imageCheck));

  Sleep(kPauseAfterHeaderMs);

  // Counts from startOffset, not from the image's beginning. For 65536 bytes in blocks of 57, the
  // last block (1149) starts at 65493; the step after it wraps to 14, but the loop has ended by
  // then.
  WORD offset = 0;
  for (WORD block = 0; block < blocks; ++block, offset = static_cast<WORD>(offset + profile.blockSize)) {
    std::fill(scratch.begin(), scratch.end(), BYTE{0});
    WriteUint16Le(scratch.data(), block);
    // The last block may be short: 65536 - 65493 leaves 43 bytes, and the rest of the payload
    // stays zero from the fill above.
    const DWORD count = std::min<DWORD>(profile.blockSize, byteCount - offset);
    std::memcpy(scratch.data() + kBlockNumberBytes, image->data() + profile.startOffset + offset, count);
    if (const DWORD result = DeviceTransaction(link, CMD_TRANSFER_BLOCK, scratch.data(), kCommandScratchSize);
        result != 0) {
      DebugLine("transfer: block %u of %lu failed; %u blocks were written", static_cast<unsigned>(block),
                static_cast<unsigned long>(blocks), static_cast<unsigned>(block));
      out.block = block;
      return failed(TransferReport::Stage::Block, result);
    }
    // Waits until the window's thread has painted, so that thread must not itself be blocked
    // waiting for the transfer.
    mainWindow->UpdateWindow();
    upgradeDialog->StepProgress();
  }
  DebugLine("transfer: all %lu blocks acknowledged", static_cast<unsigned long>(blocks));
  out.stage = TransferReport::Stage::Done;
  return true;
}

}  // namespace fu
