// A description's entries as scene files and front ends name them: which entries hold a value a file
// may write, which are buttons a user presses, the one name each goes by, and the hard range a value
// must lie in.
//
// Names. An entry's label is its name (attribute DESC_NAME); an icon entry that acts as a button (an
// add-operator entry) shows no name, and its label is its cycle's text. Where two listed entries of one
// description share a label, each goes by the name of the group holding it, "/", and its label
// ("Noise/Scale"). A file may also write a label alone where no other value entry has it, and may put
// the names of any of the groups around an entry before it, outermost first ("Erosion/Talus",
// "Erosion/Thermal Weathering/Iterations").
//
// Ranges. DESC_MIN and DESC_MAX bound Int32 and Float values (both ends included); DESC_MINEX makes
// the minimum itself fall outside ("above 0"). NaN lies inside no range.
#pragma once

#include <optional>
#include <vector>

#include "host/core/string.h"
#include "host/scene/description.h"

class GeData;

namespace host
{
// Whether the entry is a button: a button entry, or an icon entry that acts as one.
Bool IsButtonEntry(const DescriptionEntry& entry);
// The entry's name, or for an icon entry without one its cycle's text.
String EntryLabel(const DescriptionEntry& entry);

// An entry a file writes or a user presses, with the name it goes by.
struct NamedEntry
{
  const DescriptionEntry* entry = nullptr;
  Bool button = false;
  String name;
};
// The value entries and the buttons of the description, in its order (separators, titles and groups
// are left out), each with the one name it goes by.
std::vector<NamedEntry> ListNamedEntries(const Description& description);
// Whether the key names the entry: its label, or its label with the names of groups around it before
// it, outermost first (each group at most once, any of them left out).
Bool KeyNamesEntry(const Description& description, const DescriptionEntry& entry, const String& key);

// The entry's hard range in words ("0 to 100", "minimum 2", "above 0", "maximum 10"); empty when it
// states none.
String RangeText(const DescriptionEntry& entry);
// Why an Int32 or Float value lies outside the entry's hard range ("value 0 is out of range (above 0)"),
// or nothing when it lies inside, the entry states no range or the value is of another type.
std::optional<String> OutsideRange(const DescriptionEntry& entry, const GeData& value);
} // namespace host
