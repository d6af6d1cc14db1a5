// Where a write that replaces a file lands. Files are written whole under a temporary name beside the
// file and renamed over it; a rename replaces whatever has the name, so the name is looked at first: a
// symbolic link is followed to the file it leads to (which is written, beside itself, and stays where
// it is), and anything but a regular file (a device, a FIFO, a socket, a folder, a link to one of these)
// is refused before anything is written.
#pragma once

#include <filesystem>

#include "host/core/result.h"
#include "host/core/url.h"

namespace host
{
// The path a write to `file` replaces: file itself when nothing has that name yet or it is a regular
// file, else the end of the chain of symbolic links it starts (a link leading nowhere gives the path it
// names, which the write creates). Errors name the file as given: "<file>: not a regular file", and
// "<file>: too many levels of symbolic links" for a chain that loops.
Result<std::filesystem::path> ResolveWriteTarget(const Url& file);

// Renames temp over target (a path ResolveWriteTarget gave) unless target has meanwhile become anything
// but a regular file. Errors name the file as given (`name`): "<name>: not a regular file", or "<name>:
// cannot be written: <the system's reason>"; temp is left for the caller to remove.
Result<void> ReplaceRegularFile(const std::filesystem::path& temp, const std::filesystem::path& target,
                                const Url& name);
} // namespace host
