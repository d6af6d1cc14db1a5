// Whole-or-nothing file writes; see filewrite.h.
#include "filewrite.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/core/filetarget.h"
#include "host/core/partialfile.h"

namespace host::app
{
Error FileWriteError(const Url& file, int err)
{
  return IllegalArgumentError(file.GetString() + ": cannot be written: " + String(std::strerror(err)));
}

namespace
{
// The temporary name is the resolved target with ".tmp-" and the process id appended, e.g.
// "map.obj" in process 4242 gives "map.obj.tmp-4242", so it sits in the target's own folder.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target)
{
  std::filesystem::path temp = target;
  temp += ".tmp-" + std::to_string(static_cast<long>(getpid()));
  return temp;
}
} // namespace

Result<void> WriteFileAtomically(const Url& file, const std::function<Result<void>(std::FILE*)>& write)
{
  const std::filesystem::path target = HOST_TRY(ResolveWriteTarget(file));
  const std::filesystem::path temp = TemporaryBeside(target);
  // Declared before the file is opened, so the temporary file counts as partial from its first
  // byte.
  const PartialFile partial(temp);
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f)
    return FileWriteError(file, errno);
  // Cleared so that err holds only a reason set during write; 0 falls back to EIO below.
  errno = 0;
  Result<void> written = write(f);
  int err = errno;
  Bool ok = written.IsOk();
  // The flush pushes buffered bytes to the system, so a full disk shows here rather than going
  // unnoticed.
  if (ok && (std::fflush(f) != 0 || std::ferror(f)))
  {
    ok = false;
    err = errno;
  }
  // A close failure replaces err only when nothing failed before, keeping the first reason.
  if (std::fclose(f) != 0 && ok)
  {
    ok = false;
    err = errno;
  }
  if (!ok)
  {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    if (written.IsError())
      return written.GetError();
    return FileWriteError(file, err != 0 ? err : EIO);
  }
  // Only a complete, flushed and closed temporary file reaches the rename over the target.
  if (Result<void> replaced = ReplaceRegularFile(temp, target, file); replaced.IsError())
  {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return replaced;
  }
  return OK;
}

Result<void> MoveFileOver(const std::filesystem::path& from, const Url& file)
{
  const std::filesystem::path target = HOST_TRY(ResolveWriteTarget(file));
  const std::filesystem::path temp = TemporaryBeside(target);
  const PartialFile partial(temp);
  std::error_code ec;
  std::filesystem::rename(from, temp, ec);
  // A link may lead onto another file system, where the file can only be copied.
  if (ec == std::errc::cross_device_link)
    std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec)
  {
    // The error is built first because the remove below reuses ec and would overwrite the rename's
    // or copy's reason.
    const Error error = FileWriteError(file, ec.value());
    std::filesystem::remove(temp, ec);
    return error;
  }
  if (Result<void> replaced = ReplaceRegularFile(temp, target, file); replaced.IsError())
  {
    std::filesystem::remove(temp, ec);
    return replaced;
  }
  return OK;
}
} // namespace host::app
