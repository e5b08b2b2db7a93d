// This user's own files of the program (the command-line program's upgrade
// history): where they live, how a record is added and how one is read.
//
// Paths are UTF-8 here. The folder comes from the environment, so it is
// treated as input: only an absolute base is taken, and neither the folder
// nor the file may be a symbolic link (or, on Windows, another reparse
// point); a file is added to by one write of the whole record, then flushed
// to the disk.
#pragma once

#include <cstdint>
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

// Appends `record` (a line, ending in a line break) to the file `name` in
// `folder` with a single write and flushes it to the disk (fsync /
// FlushFileBuffers). A file that does not end in a line break (its last
// write was cut short, say by a power loss) gets one in the same write, so
// the record starts a line of its own. Missing folders are created; on linux
// the last one is made (or made again) 0700, and a new file is created 0600.
// A file that would grow past rotateAtBytes is first renamed to `name` +
// ".1", replacing an older one. False with the reason in *error when the
// record is not wholly written and flushed (a full disk, a failed write or
// flush); then the file is cut back to its size before the write, so no
// part of the record remains.
bool AppendUserRecord(const std::string& folder, const std::string& name, std::string_view record,
                      std::uint64_t rotateAtBytes, std::string* error);

// Reads the file `name` in `folder` (at most maxBytes; a longer file gives
// its first maxBytes and *truncated). A missing file is no error: true with
// *exists false.
bool ReadUserFile(const std::string& folder, const std::string& name, std::uint64_t maxBytes, std::string* content,
                  bool* exists, bool* truncated, std::string* error);

}  // namespace fu
