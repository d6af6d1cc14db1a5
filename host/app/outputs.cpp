// Where a run's files go and what they are called; see outputs.h.
#include "outputs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace host::app
{
namespace
{
constexpr Int MAX_FILE_NAME_BYTES = 200;
} // namespace

String SafeFileName(const String& name)
{
  String out;
  for (const char c : name)
  {
    const auto u = static_cast<unsigned char>(c);
    const Bool awkward = u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
                         c == '"' || c == '<' || c == '>' || c == '|';
    out.push_back(awkward ? '_' : c);
  }
  if (out.size() > static_cast<std::size_t>(MAX_FILE_NAME_BYTES))
  {
    // Cut before the UTF-8 sequence the limit falls into, never inside it.
    std::size_t end = static_cast<std::size_t>(MAX_FILE_NAME_BYTES);
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80)
      --end;
    out.resize(end);
  }
  if (out.IsEmpty())
    return "Terrain";
  // No hidden files, and never "." or "..".
  if (out[0] == '.')
    out[0] = '_';
  return out;
}

Result<void> PrepareOutputDirectory(const Url& dir)
{
  const String name = dir.GetString();
  std::error_code ec;
  std::filesystem::create_directories(dir.GetPath(), ec);
  if (ec)
    return IllegalArgumentError("Cannot create the output folder " + name + ": " + String(ec.message()));
  if (!dir.IsDirectory())
    return IllegalArgumentError("The output folder " + name + " is not a folder");
  // Permission bits do not tell the whole story (read-only mounts, ACLs): try it.
  const std::filesystem::path probe = dir.GetPath() / (".ogx-host-probe-" + std::to_string(getpid()));
  std::FILE* f = std::fopen(probe.c_str(), "wb");
  if (!f)
    return IllegalArgumentError("Cannot write to the output folder " + name + ": " + String(std::strerror(errno)));
  std::fclose(f);
  std::filesystem::remove(probe, ec);
  return OK;
}

Url OutputFolder::Name(const String& name, const String& suffix)
{
  const String base = SafeFileName(name);
  String out = base + suffix;
  for (Int n = 2; _used.count(out) != 0; ++n)
    out = base + "_" + String::IntToString(n) + suffix;
  _used.insert(out);
  return _dir.Append(out);
}

std::filesystem::path OutputFolder::NextScratchFolder()
{
  return _dir.GetPath() / (".ogx-export-" + std::to_string(getpid()) + "-" + std::to_string(_scratch++));
}
} // namespace host::app
