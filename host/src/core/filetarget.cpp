// Where a write that replaces a file lands; see filetarget.h.
#include "host/core/filetarget.h"

#include <sys/stat.h>


namespace host
{
namespace
{
// Links followed before a chain counts as a loop (the system's own limit for path lookups).
constexpr Int MAX_LINKS = 40;

Error NotRegular(const Url& file)
{
  return IllegalArgumentError(file.GetString() + ": not a regular file");
}
} // namespace

Result<std::filesystem::path> ResolveWriteTarget(const Url& file)
{
  std::filesystem::path path = file.GetPath();
  for (Int hops = 0; hops <= MAX_LINKS; ++hops)
  {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0)
      // Nothing of that name (or a folder on the way that cannot be looked into): the write itself
      // reports what stands in its way.
      return path;
    if (S_ISREG(st.st_mode))
      return path;
    if (!S_ISLNK(st.st_mode))
      return NotRegular(file);
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec)
      return NotRegular(file);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return IllegalArgumentError(file.GetString() + ": too many levels of symbolic links");
}

Result<void> ReplaceRegularFile(const std::filesystem::path& temp, const std::filesystem::path& target,
                                const Url& name)
{
  // Looked at once more right before the rename: what was a regular file when the write began may not
  // be one now, and the rename would replace it all the same.
  struct stat st{};
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return NotRegular(name);
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (ec)
    return IllegalArgumentError(name.GetString() + ": cannot be written: " + String(ec.message()));
  return OK;
}
} // namespace host
