// One terrain object built and written: the build (the host asks the object for its cache), the HUD
// line the viewport would show for it, and its outputs in order: the mesh (DIR/<name>.obj), its height
// or slope map as the object's own export button writes it (a TIFF named by the object), and a shaded
// top view (DIR/<name>.png), coloured by the colour channel of the material the object's texture tag
// links (sampled at the mesh's texture coordinates) or else tinted by height, with the outlines the
// module draws in the viewport for the objects below the terrain object (a gradient's shape);
// `--maps-only` writes the map alone. A failure says why; an interrupt leaves the rest undone.
#pragma once

#include <vector>

#include "host/gui/basedraw.h"
#include "meshexport.h"
#include "options.h"
#include "outputs.h"
#include "terminal.h"
#include "topview.h"

class BaseDocument;
class BaseDraw;
class BaseObject;
class HierarchyContext;

namespace host::app
{
// What the view shows over a width x height view of doc while terrain is the only selected object: the
// HUD texts the scene hooks draw after their execution pass. The selection is put back afterwards.
std::vector<HudText> ViewHud(BaseDocument* doc, BaseObject* terrain, Int32 width, Int32 height);

// "Terrain \"<name>\"", as the front end names an object in what it prints.
String ObjectLabel(const BaseObject* op);

// What became of one terrain object's outputs.
struct ObjectOutcome
{
  std::vector<String> failures;   // why something was not written, in order
  std::vector<String> undone;     // outputs an interrupt left unwritten ("the mesh", "the map" ...)
};

class TerrainExporter
{
public:
  TerrainExporter(const FrontEndOptions& options, OutputFolder& out, Terminal& terminal)
    : _options(options), _out(out), _terminal(terminal)
  {
  }

  // Builds op and writes its outputs; running out of memory is a failure of this object alone.
  ObjectOutcome Export(BaseObject* op, HierarchyContext& hh);

private:
  void Fail(const BaseObject* op, ObjectOutcome& outcome, const String& why);
  std::vector<String> Outputs() const;
  // Records an interrupt: the outputs from `from` on were not written.
  Bool StopIfInterrupted(ObjectOutcome& outcome, std::size_t from);
  void ExportOutputs(BaseObject* op, HierarchyContext& hh, ObjectOutcome& outcome);
  static std::vector<TopViewLine> Outlines(BaseObject* op, const BaseObject* cache);
  static void DrawBelow(BaseObject* op, BaseDraw& bd);
  Bool WriteMesh(const BaseObject* op, const std::vector<MeshPart>& parts, ObjectOutcome& outcome);
  Bool WriteTopView(BaseObject* op, BaseDocument* doc, const std::vector<MeshPart>& parts,
                    const std::vector<TopViewLine>& outlines, ObjectOutcome& outcome);
  // Presses the object's export button and reports the map it wrote.
  Bool ExportMap(BaseObject* op, ObjectOutcome& outcome);

  const FrontEndOptions& _options;
  OutputFolder& _out;
  Terminal& _terminal;
};
} // namespace host::app
