// Where a run's files go and what they are called. Every output name is made by one rule (SafeFileName,
// then a number where this run already wrote the name), so two objects of one name, or a name that
// does not belong in a file system, never overwrite each other or escape the output folder.
#pragma once

#include <filesystem>
#include <set>

#include "host/core/result.h"
#include "host/core/url.h"

namespace host::app
{
// A file name part made from a name (an object's, or the name an export proposes): separators, control
// characters (NUL included) and characters that are awkward in file names become '_', a leading '.'
// too; cut to at most 200 bytes at a character boundary, so that a suffix and a number still fit the
// file system's 255; an empty name gives "Terrain".
String SafeFileName(const String& name);
// The same for a name followed by the words that say what the file holds ("_Heights", "_icon"): the cut
// takes bytes from the name alone, so that two files of one long name still differ by their kind. Only
// a kind that itself leaves no room is cut like a name.
String SafeFileName(const String& name, const String& kind);

// Makes the folder (and its parents) and checks that files can be written in it.
Result<void> PrepareOutputDirectory(const Url& dir);

// The output folder of one run and the names written into it.
class OutputFolder
{
public:
  explicit OutputFolder(const Url& dir) : _dir(dir) {}

  const Url& GetUrl() const { return _dir; }
  // The file for name + suffix: the safe form of the name, then base_2, base_3 ... for the first that
  // this run has not written with that suffix. The name counts as written from now on.
  Url Name(const String& name, const String& suffix) { return Name(name, String(), suffix); }
  // The same for name + kind + suffix, where a cut shortens the name and keeps the kind (SafeFileName).
  Url Name(const String& name, const String& kind, const String& suffix);
  // A scratch folder inside the output folder, new for every call (not made yet).
  std::filesystem::path NextScratchFolder();

private:
  Url _dir;
  std::set<String> _used;   // file names written by this run
  Int _scratch = 0;
};
} // namespace host::app
