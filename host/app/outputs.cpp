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

namespace
{
// Separators, control characters and the characters awkward in file names as '_'.
String ReplaceAwkward(const String& name)
{
  String out;
  for (const char c : name)
  {
    const auto u = static_cast<unsigned char>(c);
    const Bool awkward = u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
                         c == '"' || c == '<' || c == '>' || c == '|';
    out.push_back(awkward ? '_' : c);
  }
  return out;
}

// Cuts text to at most `bytes` before the UTF-8 sequence the limit falls into, never inside it.
void CutAt(String& text, std::size_t bytes)
{
  if (text.size() <= bytes)
    return;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  text.resize(end);
}
} // namespace

String SafeFileName(const String& name)
{
  return SafeFileName(name, String());
}

String SafeFileName(const String& name, const String& kind)
{
  constexpr auto limit = static_cast<std::size_t>(MAX_FILE_NAME_BYTES);
  String out = ReplaceAwkward(name);
  const String safeKind = ReplaceAwkward(kind);
  if (safeKind.size() < limit)
  {
    CutAt(out, limit - safeKind.size());
    out += safeKind;
  }
  else
  {
    out += safeKind;
    CutAt(out, limit);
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

Url OutputFolder::Name(const String& name, const String& kind, const String& suffix)
{
  const String base = SafeFileName(name, kind);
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
