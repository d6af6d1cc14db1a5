// What the front end says about a build; see buildnotes.h.
#include "buildnotes.h"

#include <algorithm>
#include <cmath>

#include "docactions.h"
#include "host/scene/hierarchy.h"
#include "host/scene/scene.h"
#include "host/scene/sceneparams.h"
#include "moduleids.h"

namespace host::app
{
namespace
{

// Pairs a terrain resolution parameter with the name the notes use, so that the cap notes and the
// failure causes check X and Z in one loop.
struct Axis
{
  Int32 id;
  const char* name;
};
constexpr Axis AXES[] = {{TERRAIN_RESOLUTION_X, "Resolution X"}, {TERRAIN_RESOLUTION_Z, "Resolution Z"}};

// Reads the Maximum Resolution preference from the world container's preferences page.
// DEFAULT_MAX_RESOLUTION is used when the world container or the page is missing, and it is also
// passed to GetInt32 as the fallback value.
Int32 ResolutionCap()
{
  const BaseContainer* world = GetWorldContainerInstance();
  const BaseContainer* prefs = world ? world->GetContainerInstance(OGX_PREFERENCES) : nullptr;
  return prefs ? prefs->GetInt32(PREF_MAX_RESOLUTION, DEFAULT_MAX_RESOLUTION) : DEFAULT_MAX_RESOLUTION;
}

// Leaves the level of detail out when it is exactly 1. For example, 3000 at lod 1 reads "3000",
// and 3000 at lod 2 reads "3000 at the level of detail 2".
String AtLod(Int32 resolution, Float lod)
{
  return String::IntToString(resolution) + (lod == 1.0 ? String() : " at the level of detail " + FloatToSceneText(lod));
}

// Integers and floats appear as scene text and strings in quotes; any other type is given only by
// its type name.
String ValueWords(const GeData& v)
{
  switch (v.GetType())
  {
    case DA_LONG: return String::IntToString(v.GetInt32());
    case DA_REAL: return FloatToSceneText(v.GetFloat());
    case DA_STRING: return "\"" + v.GetString() + "\"";
    default: return "a " + SceneValueTypeName(v.GetType());
  }
}

// Values outside their range on node, added to out with the object's label before them (none for the
// terrain object itself).
void OutOfRange(BaseList2D* node, const String& label, std::vector<String>& out)
{
  Result<DescriptionPtr> described = DescribeNode(node);
  // A node whose description cannot be had adds no causes and does not stop the rest of the list.
  if (described.IsError())
    return;
  const BaseContainer& data = *node->GetDataInstance();
  for (const NamedEntry& n : ListNamedEntries(*described.GetValue()))
    if (!n.button)
      if (const std::optional<String> outside = OutsideRange(*n.entry, data.GetData(n.entry->id.id)))
        out.push_back(label + n.name + ": " + *outside);
}

// Walks op and its siblings depth first. A nested terrain object is skipped together with
// everything below it, because the continue also skips the recursion into its children.
void OutOfRangeBelow(BaseObject* op, std::vector<String>& out)
{
  for (; op; op = op->GetNext())
  {
    if (op->GetType() == TERRAIN_OBJECT_TYPE)
      continue;
    OutOfRange(op, "\"" + op->GetName() + "\": ", out);
    OutOfRangeBelow(op->GetDown(), out);
  }
}
} // namespace

String LoadChangeText(const LoadChange& change)
{
  String text = change.where + ": " + ValueWords(change.before) + " became " + ValueWords(change.after) +
                " as the document loaded";
  // The reason is added only for the terrain object's two resolution ids.
  if (change.node->GetType() == TERRAIN_OBJECT_TYPE &&
      (change.id == TERRAIN_RESOLUTION_X || change.id == TERRAIN_RESOLUTION_Z))
    text += " (lowered to the Maximum Resolution preference)";
  return text;
}

std::vector<String> ResolutionCapNotes(BaseObject* terrain, Float lod)
{
  std::vector<String> notes;
  const Int32 cap = ResolutionCap();
  for (const Axis& axis : AXES)
  {
    const Int32 resolution = terrain->GetDataInstance()->GetInt32(axis.id);
    // The product is compared in Float so that a large resolution times lod cannot overflow Int32.
    // For example, 3000 × 2 = 6000 > 4000 gives a note.
    if (static_cast<Float>(resolution) * lod > static_cast<Float>(cap))
      notes.push_back(String(axis.name) + " " + AtLod(resolution, lod) + " is built at " + String::IntToString(cap) +
                      " (the Maximum Resolution preference)");
  }
  return notes;
}

std::vector<String> BuildFailureCauses(BaseObject* terrain, Float lod)
{
  std::vector<String> causes;
  OutOfRange(terrain, String(), causes);
  const Int32 cap = ResolutionCap();
  for (const Axis& axis : AXES)
  {
    // As the build takes it: the resolution times the level of detail, capped, then truncated.
    const Int32 resolution = terrain->GetDataInstance()->GetInt32(axis.id);
    // For example, resolution 1000 at lod 0.0005 gives 0.5 cells, which truncates to none, so it
    // is reported. A negative product does not meet this test.
    const Float cells = std::min(static_cast<Float>(resolution) * lod, static_cast<Float>(cap));
    if (cells >= 0.0 && cells < 1.0)
      causes.push_back(String(axis.name) + " " + AtLod(resolution, lod) + " leaves no cell to build");
  }
  // The terrain's own causes come first with an empty label, and the objects below it follow, each
  // with its quoted name.
  OutOfRangeBelow(terrain->GetDown(), causes);
  return causes;
}
} // namespace host::app
