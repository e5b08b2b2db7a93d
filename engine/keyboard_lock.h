// One writer per keyboard, machine-wide: the lock every copy of either
// program, of every user, takes for a keyboard before it writes to it.
//
// The key names the physical keyboard the same way in every process: its
// USB serial number string when it has one, else the USB port it is
// plugged into (which stays while it restarts under another USB identity),
// else its interface path (KeyboardLockKey). A key is safe as part of a
// file or object name: a readable prefix and a hash of the whole text.
//
// The lock is taken without waiting, held until the object is destroyed,
// and released by the system when the process dies:
//   - linux: flock on /run/lock/flashupgrade-keyboard-<key>.lock (/tmp when
//     /run/lock does not exist). The folder is shared by every user: a
//     symbolic link or anything but a regular file at that name, or a file
//     another user made unreadable, counts as held. Another user can at
//     worst make an upgrade wait, never let two programs write.
//   - Windows: the mutex Global\FlashUpgrade-keyboard-<key>, owned by the
//     thread that took it (release it on that thread; elsewhere the system
//     frees it once that thread ends or the last handle closes). A mutex of
//     another user's program cannot be opened: held. An abandoned one (its
//     holder died) is taken.
// FLASHUPGRADE_LOCK_DIR names another folder for the lock files (on
// Windows it becomes part of the mutex's name), so that tests running side
// by side each have their own.
//
// Use, right after the keyboard's interface opened and before the unlock
// command; keep the lock through the upgrade's verdict:
//   KeyboardLock::Outcome outcome;
//   std::string detail;
//   std::unique_ptr<KeyboardLock> lock = KeyboardLock::Take(KeyboardLockKey(link), &outcome, &detail);
//   if (!lock) ... refuse, telling `detail` ...
//
// Each step goes to the debug channel: taken, held (and why), released.
// Within one process a key is taken once: a second Take of a held key is
// Held, on Windows too (where a mutex alone would let its owner in again).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "device/hid_device.h"

namespace fu {

// The lock key of an open keyboard interface (its handle and path):
// "sn-...", "port-..." or "path-...", at most kMaxKeyboardLockKeyLength
// characters of A-Z, a-z, 0-9, '-' and '_'. Distinct texts give distinct
// keys but for a hash collision, which only makes two keyboards share one
// lock. Empty for a record that holds no device.
std::string KeyboardLockKey(const DeviceLink& link);
inline constexpr std::size_t kMaxKeyboardLockKeyLength = 48;

class KeyboardLock {
 public:
  enum class Outcome {
    Taken,        // this process holds the lock now
    Held,         // another program holds it, maybe of another user (or its
                  // file is one this program must not use)
    Unavailable,  // the lock could not be made; the detail gives the system's error
  };

  // Takes the lock of key without waiting. The lock when Taken, else
  // nullptr; *outcome and *detail (one sentence for a person) say how it
  // went (either may be null). A key that KeyboardLockKey cannot have made
  // is Unavailable.
  static std::unique_ptr<KeyboardLock> Take(const std::string& key, Outcome* outcome, std::string* detail);

  ~KeyboardLock();  // releases it
  KeyboardLock(const KeyboardLock&) = delete;
  KeyboardLock& operator=(const KeyboardLock&) = delete;

  const std::string& Key() const { return key_; }
  // Where it lives: the lock file (linux) or the mutex's name (Windows).
  const std::string& Name() const { return name_; }

 private:
  struct System;  // linux: the locked file; Windows: the mutex and its owning thread
  KeyboardLock(std::string key, std::string name, std::unique_ptr<System> system);

  std::string key_;
  std::string name_;
  std::unique_ptr<System> system_;
};

// Where the lock of a key lives, as Name() gives it: the lock file's path
// on linux, the mutex's name on Windows. Reads FLASHUPGRADE_LOCK_DIR.
std::string KeyboardLockName(const std::string& key);

}  // namespace fu
