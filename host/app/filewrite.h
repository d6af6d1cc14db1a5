// Writing a file whole or not at all: the content goes to a temporary file beside the target, which is
// renamed over the target once everything is written and flushed. A target that is a symbolic link is
// the file it leads to; one that is anything but a regular file is refused before anything is written
// ("<file>: not a regular file", host/core/filetarget.h). A failed or cancelled write leaves an
// existing file as it was and removes the temporary one; while it is written the temporary file is
// registered as partial (host/core/partialfile.h), so an abrupt end of the process removes it too.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>

#include "host/core/result.h"
#include "host/core/url.h"

namespace host::app
{
// write fills the open stream. An error it returns is passed on as it is; when it answers OK but the
// stream could not take everything (a full disk), the error names the file and the system's reason:
// "<file>: cannot be written: <reason>".
Result<void> WriteFileAtomically(const Url& file, const std::function<Result<void>(std::FILE*)>& write);
// Moves the finished file `from` to file the same way: renamed (or, across file systems, copied) to a
// temporary name beside the file, then renamed over it.
Result<void> MoveFileOver(const std::filesystem::path& from, const Url& file);
// The error WriteFileAtomically gives for a system error number.
Error FileWriteError(const Url& file, int err);
} // namespace host::app
