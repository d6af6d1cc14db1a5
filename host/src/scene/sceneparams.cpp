// A description's entries as files and front ends name them; see sceneparams.h.
#include "host/scene/sceneparams.h"

#include <map>

#include "host/scene/gedata.h"
#include "host/scene/scenefile.h"

namespace host
{
namespace
{
// Descriptions nest a few groups at most; one that names its groups in a circle stops here.
constexpr Int MAX_GROUP_LEVELS = 16;

// A null pointer is not a number, and neither is data of any type other than integer or real, so a
// minimum or maximum of some other type counts as absent.
Bool IsNumber(const GeData* d)
{
  return d && (d->GetType() == DA_LONG || d->GetType() == DA_REAL);
}

String NumberText(const GeData& d)
{
  // Integers print without a fraction; reals go through FloatToSceneText, so range text uses the
  // same number format as scene files.
  return d.GetType() == DA_LONG ? String::IntToString(d.GetInt32()) : FloatToSceneText(d.GetFloat());
}

// The names of the groups around the entry, innermost first.
std::vector<String> GroupNames(const Description& description, const DescriptionEntry& entry)
{
  std::vector<String> names;
  // Walks the parent links outwards until an entry has no parent that FindEntry can find; the
  // MAX_GROUP_LEVELS cap ends the walk after 16 names even if the groups form a circle.
  for (const DescriptionEntry* g = description.FindEntry(entry.parent); g && static_cast<Int>(names.size()) < MAX_GROUP_LEVELS;
       g = description.FindEntry(g->parent))
    names.push_back(g->attributes.GetString(DESC_NAME));
  return names;
}
} // namespace

Bool IsButtonEntry(const DescriptionEntry& entry)
{
  // Icon-cycle entries are treated as buttons whatever their data type.
  return entry.id.dtype == DTYPE_BUTTON || entry.attributes.GetInt32(DESC_CUSTOMGUI) == CUSTOMGUI_ICONCYCLE;
}

String EntryLabel(const DescriptionEntry& entry)
{
  const String name = entry.attributes.GetString(DESC_NAME);
  // A nonempty name always wins, and so does any entry that is not an icon cycle, even when its
  // name is empty.
  if (name.IsPopulated() || entry.attributes.GetInt32(DESC_CUSTOMGUI) != CUSTOMGUI_ICONCYCLE)
    return name;
  // For an unnamed icon cycle, the label is the first nonempty string among the cycle's items; if
  // there is none, the empty name is returned.
  if (const BaseContainer* cycle = entry.attributes.GetContainerInstance(DESC_CYCLE))
    for (const BaseContainer::Entry& c : *cycle)
      if (c.data.GetType() == DA_STRING && c.data.GetString().IsPopulated())
        return c.data.GetString();
  return name;
}

std::vector<NamedEntry> ListNamedEntries(const Description& description)
{
  std::vector<NamedEntry> out;
  std::map<String, Int> uses;
  for (Int32 i = 0; i < description.GetEntryCount(); ++i)
  {
    const DescriptionEntry* e = description.GetEntry(i);
    const Bool button = IsButtonEntry(*e);
    // Only buttons and value entries are listed; every other entry is skipped.
    if (!button && !IsValueEntry(*e))
      continue;
    out.push_back(NamedEntry{e, button, EntryLabel(*e)});
    // Counts each label, so that the second pass can tell which labels occur more than once.
    ++uses[out.back().name];
  }
  // Labels used more than once get the name of their direct parent group in front, for example two
  // "Size" entries become "Shape/Size" and "Texture/Size"; an entry without a findable parent
  // keeps its bare label.
  for (NamedEntry& n : out)
    if (uses[n.name] > 1)
      if (const DescriptionEntry* group = description.FindEntry(n.entry->parent))
        n.name = group->attributes.GetString(DESC_NAME) + "/" + n.name;
  return out;
}

Bool KeyNamesEntry(const Description& description, const DescriptionEntry& entry, const String& key)
{
  const String label = EntryLabel(entry);
  // An entry with no label matches no key, not even an empty one.
  if (label.IsEmpty())
    return false;
  if (key == label)
    return true;
  const String tail = "/" + label;
  // The key must be longer than "/label" and end with it, so "/Size" alone, with nothing before
  // the slash, does not match.
  if (key.size() <= tail.size() || !key.ends_with(tail.GetStd()))
    return false;
  // The groups written before the label, matched from the innermost outwards against the groups around
  // the entry; groups may be left out but not reordered.
  std::vector<String> written;
  const String prefix(key.substr(0, key.size() - tail.size()));
  // Splits the prefix at each slash and keeps empty pieces, so "a//b" gives three groups, the
  // middle one empty.
  for (std::size_t start = 0;;)
  {
    const std::size_t slash = prefix.find('/', start);
    written.push_back(String(prefix.substr(start, slash == String::npos ? String::npos : slash - start)));
    if (slash == String::npos)
      break;
    start = slash + 1;
  }
  const std::vector<String> around = GroupNames(description, entry);
  std::size_t next = 0;
  // Example: the groups around the entry are Inner, Middle, Outer. For "Outer/Inner/Size", Inner
  // is found at 0 and Outer at 2, so the key matches. For "Inner/Outer/Size", Outer uses up the
  // list at 2, Inner is not found after it, and the key fails.
  for (auto it = written.rbegin(); it != written.rend(); ++it)
  {
    while (next < around.size() && around[next] != *it)
      ++next;
    if (next == around.size())
      return false;
    ++next;
  }
  return true;
}

String RangeText(const DescriptionEntry& entry)
{
  const GeData* lo = entry.attributes.GetDataPointer(DESC_MIN);
  const GeData* hi = entry.attributes.GetDataPointer(DESC_MAX);
  const Bool hasLo = IsNumber(lo);
  const Bool hasHi = IsNumber(hi);
  // An exclusive minimum only counts when there is a numeric lower bound.
  const Bool above = hasLo && entry.attributes.GetBool(DESC_MINEX);
  if (above)
    return "above " + NumberText(*lo) + (hasHi ? ", maximum " + NumberText(*hi) : String());
  if (hasLo && hasHi)
    return NumberText(*lo) + " to " + NumberText(*hi);
  if (hasLo)
    return "minimum " + NumberText(*lo);
  if (hasHi)
    return "maximum " + NumberText(*hi);
  // Gives an empty text when neither bound is numeric.
  return String();
}

std::optional<String> OutsideRange(const DescriptionEntry& entry, const GeData& value)
{
  // Values that are not numbers are never reported, whatever the entry's range.
  if (value.GetType() != DA_LONG && value.GetType() != DA_REAL)
    return std::nullopt;
  const GeData* lo = entry.attributes.GetDataPointer(DESC_MIN);
  const GeData* hi = entry.attributes.GetDataPointer(DESC_MAX);
  const Bool hasLo = IsNumber(lo);
  const Bool hasHi = IsNumber(hi);
  if (!hasLo && !hasHi)
    return std::nullopt;
  // Both integer and real values are compared as Float.
  const Float v = value.GetFloat();
  const Bool above = entry.attributes.GetBool(DESC_MINEX);
  // Written so that NaN fails every comparison and lies inside no range.
  const Bool fromLo = !hasLo || (above ? v > lo->GetFloat() : v >= lo->GetFloat());
  // The upper bound is always inclusive; only the lower bound can be exclusive.
  const Bool toHi = !hasHi || v <= hi->GetFloat();
  if (fromLo && toHi)
    return std::nullopt;
  // Example: with bounds 0 and 1, the value 2 gives "value 2 is out of range (0 to 1)".
  return "value " + NumberText(value) + " is out of range (" + RangeText(entry) + ")";
}
} // namespace host
