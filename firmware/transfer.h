// Writing a new firmware image into the keyboard: the header command, a
// 2000 ms pause, then the image in numbered blocks.
#pragma once

#include "device/device_commands.h"
#include "device/hid_device.h"
#include "firmware/version.h"
#include "platform/win32types.h"

namespace fu {

// What the transfer needs from the main window: its device state and a
// repaint. The main dialog implements it.
class FirmwareHost {
 public:
  virtual ~FirmwareHost() = default;
  virtual BYTE ModelCode() const = 0;
  // The keyboard's firmware version as read at the last detection.
  virtual FirmwareVersion PreviousVersion() const = 0;
  // The version this package installs (7.4.18).
  virtual FirmwareVersion PackageVersion() const = 0;
  // The 59-byte buffer payloads are built in.
  virtual CommandScratchSpan CommandScratch() = 0;
  // The keyboard's link; the transfer sends only on this one.
  virtual DeviceLink* KeyboardLink() = 0;
  // Repaints the window at once. Called from the transfer's thread; returns
  // when the window's thread has painted.
  virtual void UpdateWindow() = 0;
  // Asked on the transfer's thread right before the header goes out; false
  // ends the transfer there, before anything is written to the keyboard
  // (the command-line program's Ctrl+C). From a true answer on, the
  // transfer runs to its end.
  virtual bool MayBeginWriting() { return true; }
};

// The progress bar the transfer advances: the upgrade dialog implements it.
// Called from the transfer's thread.
class ProgressTarget {
 public:
  virtual ~ProgressTarget() = default;
  virtual void SetProgressRange(WORD lower, WORD upper) = 0;
  virtual void StepProgress() = 0;
};

// How long the keyboard gets after the header before the first block.
constexpr DWORD kPauseAfterHeaderMs = 2000;

// Where a transfer ended, for callers that say more than its boolean.
struct TransferReport {
  enum class Stage {
    NotStarted,      // no host, link or progress target
    NoImage,         // no image for the keyboard's model, or it did not parse
    StandInRefused,  // stand-in firmware and a real keyboard (standin_guard.h)
    Stopped,         // the host said no before the header (MayBeginWriting)
    Header,          // the header's exchange failed: nothing was written
    Block,           // the exchange of block `block` failed
    Done,            // every block was acknowledged
  };
  Stage stage = Stage::NotStarted;
  DWORD blocks = 0;       // blocks of the image, once known
  DWORD block = 0;        // Stage::Block: the block whose exchange failed
  DWORD result = 0;       // DeviceTransaction's result of the failed exchange
  DWORD readStatus = 0;   // the link's status fields after it
  DWORD writeStatus = 0;
};

// Tells the tray application a transfer starts, builds the image for the
// keyboard's model (image.h), announces it with CMD_TRANSFER_BEGIN, pauses
// 2000 ms and sends it in CMD_TRANSFER_BLOCK commands, stepping the progress
// after each acknowledged block and repainting the main window. True only
// when every block was acknowledged. Without an image nothing is sent; a
// refused header sends no block; a failed block ends the transfer. Stand-in
// firmware is never sent to a real keyboard (standin_guard.h). With `report`
// given, it says where the transfer ended.
bool TransferFirmware(FirmwareHost* mainWindow, DeviceLink* link, ProgressTarget* upgradeDialog,
                      TransferReport* report = nullptr);

}  // namespace fu
