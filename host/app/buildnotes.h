// What the front end says about the document and its terrain objects' builds beyond what the module
// says: what the module changed as the scene was read (a resolution lowered to its cap), where the
// level of detail and the cap make the grid coarser than the object's resolution asks, and, when a
// build fails, the parameters it may have failed on (the module's own error names none).
#pragma once

#include <vector>

#include "host/core/string.h"
#include "host/core/types.h"
#include "host/scene/scenefile.h"

class BaseObject;

namespace host::app
{
// A parameter a node changed as the document was read, with the reason where the front end knows it:
// "scene.json: objects[0].params.Resolution X: 5000 became 4000 as the document loaded (lowered to the
// Maximum Resolution preference)".
String LoadChangeText(const LoadChange& change);
// One line per axis whose resolution times lod lies above the cap, such as "Resolution X 3000 at the
// level of detail 2 is built at 4000 (the Maximum Resolution preference)".
std::vector<String> ResolutionCapNotes(BaseObject* terrain, Float lod);
// The parameters of the terrain object and of the objects below it (not below a terrain object nested
// in it) that hold a value outside their description's range, and a resolution that leaves no cell at
// lod, each named with its object: "Size X: value 0 is out of range (above 0)", "\"Blur\": Radius: ...".
std::vector<String> BuildFailureCauses(BaseObject* terrain, Float lod);
} // namespace host::app
