// What the front end says about a terrain object's build beyond what the module says: where the level
// of detail and the module's resolution cap make the grid coarser than the object's resolution asks,
// and, when a build fails, the parameters it may have failed on (the module's own error names none).
#pragma once

#include <vector>

#include "host/core/string.h"
#include "host/core/types.h"

class BaseObject;

namespace host::app
{
// One line per axis whose resolution times lod lies above the cap, such as "Resolution X 3000 at the
// level of detail 2 is built at 4000 (the Maximum Resolution preference)".
std::vector<String> ResolutionCapNotes(BaseObject* terrain, Float lod);
// The parameters of the terrain object and of the objects below it (not below a terrain object nested
// in it) that hold a value outside their description's range, and a resolution that leaves no cell at
// lod, each named with its object: "Size X: value 0 is out of range (above 0)", "\"Blur\": Radius: ...".
std::vector<String> BuildFailureCauses(BaseObject* terrain, Float lod);
} // namespace host::app
