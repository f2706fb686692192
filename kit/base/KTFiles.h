// The file system as the application uses it: its data and resource folders,
// whole-file reads, atomic writes, removal and folder creation. Plain POSIX
// functions with no shared state; any thread. Failures return false or no
// value and, when `error` is given, a message naming the path and the cause.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace KTFiles {

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share; none when neither can be found.
std::optional<std::string> appSupportDir();

// The resource folder: $KESTREL_RESOURCES when set, else the one that
// resourceDirBeside finds from the running program's own folder. None when the
// program's own path cannot be read.
std::optional<std::string> resourceDir();

// The resource folder of a program that lives in binDir. An installed program
// takes its own prefix's share folder ("<binDir>/../share/kestrel-notes", as the
// install rules put it); a program in the build's bin/ takes "<binDir>/../resources"
// beside it. When neither exists, the installed place is named, so that what is
// missing is looked for, and reported, where the installation should have put it.
std::string resourceDirBeside(const std::string& binDir);

// The path of the named file in the resource folder when it is there; else none,
// and a message naming the file that could not be found.
std::optional<std::string> resourcePath(const std::string& name, std::string* error = nullptr);

// The whole contents of a file.
std::optional<std::string> readAll(const std::string& path, std::string* error = nullptr);

// Replaces the file with data so that a reader sees either the old contents or
// the new, never a part: a temporary file in the same folder is written whole,
// flushed to disk and renamed over the path, and the folder is flushed too. On
// any failure the temporary file is removed and the old file is left as it was.
// A new file is readable by its owner only.
bool writeAtomic(const std::string& path, std::string_view data, std::string* error = nullptr);

// Removes a file; a file that is already gone counts as removed.
bool removeFile(const std::string& path, std::string* error = nullptr);

// Creates the folder and any missing folders above it, each with the given mode
// (0700 by default: the data is the user's own). Folders already there are left
// as they are. True when the folder exists afterwards.
bool makeDirs(const std::string& path, unsigned mode = 0700, std::string* error = nullptr);

// Whether something exists at the path.
bool exists(const std::string& path);

}  // namespace KTFiles
