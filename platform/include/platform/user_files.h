// The program's own files (the upgrade history): where they live for the
// account that runs it, how a record is added and how one is read.
//
// An ordinary user's are that user's own (UserStateFolder). The machine's
// administrator (root on linux; SYSTEM or an administrator with an elevated
// token on Windows), who is who a fleet tool runs programs as, keeps them
// in one machine-wide folder instead (MachineStateFolder), where every
// administrator looks, which only administrators may open.
//
// Paths are UTF-8 here. The folder comes from the environment, so it is
// treated as input: only an absolute base is taken, and neither the folder
// nor the file may be a symbolic link (or, on Windows, another reparse
// point); a file is added to by one write of the whole record, then flushed
// to the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fu {

// The folder of this user's program state:
//   linux    $XDG_STATE_HOME/flashupgrade, else $HOME/.local/state/flashupgrade
//            (a relative or empty XDG_STATE_HOME is ignored, as the XDG base
//            directory rules ask);
//   Windows  %LOCALAPPDATA%\FlashUpgrade.
// Empty, with the reason in *why, when no absolute base is set.
std::string UserStateFolder(std::string* why);

// The machine-wide folder of the program's state, for administrators only:
//   linux    /var/lib/flashupgrade
//   Windows  %ProgramData%\FlashUpgrade
// FLASHUPGRADE_MACHINE_STATE_DIR, when it names an absolute folder, is used
// instead (tests, which run as any account). Empty, with the reason in
// *why, when no absolute folder can be told (Windows: ProgramData unset).
std::string MachineStateFolder(std::string* why);

// Whether this process runs as the machine's administrator: linux, an
// effective user id 0; Windows, a token that holds the Administrators group
// (SYSTEM, or an administrator's elevated process; an administrator's
// filtered token does not).
bool RunsAsAdministrator();
// Tests: forces RunsAsAdministrator's answer (nullopt: the account's own).
void SetAdministratorForTesting(std::optional<bool> administrator);

// The state folder of the account that runs the program: MachineStateFolder
// for an administrator, else UserStateFolder.
std::string StateFolder(std::string* why);
// Who may open the folder AppendUserRecord makes or finds: this user
// (UserStateFolder), or administrators (MachineStateFolder).
enum class FolderAccess { ThisUser, Administrators };
inline FolderAccess StateFolderAccess() {
  return RunsAsAdministrator() ? FolderAccess::Administrators : FolderAccess::ThisUser;
}

// Appends `record` (a line, ending in a line break) to the file `name` in
// `folder` with a single write and flushes it to the disk (fsync /
// FlushFileBuffers). A file that does not end in a line break (its last
// write was cut short, say by a power loss) gets one in the same write, so
// the record starts a line of its own. Missing folders are created; on linux
// the last one is made (or made again) 0700, and a new file is created 0600
// (the machine-wide folder belongs to root, so that only root opens it); on
// Windows, for FolderAccess::Administrators, the last folder and the file
// are given (or given again) an access list of their own that lets in only
// SYSTEM and the Administrators group.
// A file that would grow past rotateAtBytes is first renamed to `name` +
// ".1", replacing an older one. False with the reason in *error when the
// record is not wholly written and flushed (a full disk, a failed write or
// flush); then the file is cut back to its size before the write, so no
// part of the record remains.
bool AppendUserRecord(const std::string& folder, const std::string& name, std::string_view record,
                      std::uint64_t rotateAtBytes, std::string* error,
                      FolderAccess access = FolderAccess::ThisUser);

// Reads the file `name` in `folder` (at most maxBytes; a longer file gives
// its first maxBytes and *truncated). A missing file is no error: true with
// *exists false.
bool ReadUserFile(const std::string& folder, const std::string& name, std::uint64_t maxBytes, std::string* content,
                  bool* exists, bool* truncated, std::string* error);

}  // namespace fu
