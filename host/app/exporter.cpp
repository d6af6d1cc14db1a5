// One terrain object built and written; see exporter.h.
#include "exporter.h"

#include <new>

#include "host/core/log.h"
#include "host/scene/document.h"
#include "host/gui/basedraw.h"
#include "host/scene/coreevents.h"
#include "host/scene/execution.h"
#include "host/scene/scene.h"
#include "host/shading/shaders.h"
#include "buildnotes.h"
#include "hudtext.h"
#include "presses.h"
#include "moduleids.h"

namespace host::app
{
std::vector<HudText> ViewHud(BaseDocument* doc, BaseObject* terrain, Int32 width, Int32 height)
{
  if (!doc || !terrain)
    return {};
  AtomArray selection;
  doc->GetActiveObjects(selection, GETACTIVEOBJECTFLAGS::NONE);
  // The line shows this terrain: the terrain selected, and of the scene's selection the objects below
  // it kept, so selected operators show their output as they would in the viewport.
  const auto below = [terrain](const BaseObject* node) {
    for (const BaseObject* up = node->GetUp(); up; up = up->GetUp())
      if (up == terrain)
        return true;
    return false;
  };
  doc->SetActiveObject(terrain, SELECTION::NEW);
  for (Int32 i = 0; i < selection.GetCount(); ++i)
    if (BaseList2D* node = selection.GetIndex(i); node && node->GetKind() == NODEKIND::OBJECT &&
                                                  below(static_cast<BaseObject*>(node)))
      doc->SetActiveObject(static_cast<BaseObject*>(node), SELECTION::ADD);
  ExecuteSceneHooks(doc, nullptr);
  BaseDraw view(width, height);
  BaseDrawHelp help(&view, doc);
  DrawSceneHooks(doc, &view, &help, nullptr, SCENEHOOKDRAW::DRAW_PASS);
  doc->SetActiveObject(nullptr, SELECTION::NEW);
  for (Int32 i = 0; i < selection.GetCount(); ++i)
    if (BaseList2D* node = selection.GetIndex(i); node && node->GetKind() == NODEKIND::OBJECT)
      doc->SetActiveObject(static_cast<BaseObject*>(node), SELECTION::ADD);
  return view.GetHudTexts();
}

String ObjectLabel(const BaseObject* op)
{
  return "Terrain \"" + op->GetName() + "\"";
}

ObjectOutcome TerrainExporter::Export(BaseObject* op, HierarchyContext& hh)
{
  ObjectOutcome outcome;
  try
  {
    ExportOutputs(op, hh, outcome);
  }
  catch (const std::bad_alloc&)
  {
    Fail(op, outcome, "not enough memory");
  }
  return outcome;
}

void TerrainExporter::Fail(const BaseObject* op, ObjectOutcome& outcome, const String& why)
{
  _terminal.Error(ObjectLabel(op) + ": " + why);
  outcome.failures.push_back(why);
}

std::vector<String> TerrainExporter::Outputs() const
{
  if (_options.mapsOnly)
    return {"the map"};
  return {"the mesh", "the map", "the top view"};
}

// Records an interrupt: the outputs from `from` on were not written.
Bool TerrainExporter::StopIfInterrupted(ObjectOutcome& outcome, std::size_t from)
{
  if (!Interrupted())
    return false;
  const std::vector<String> outputs = Outputs();
  for (std::size_t i = from; i < outputs.size(); ++i)
    outcome.undone.push_back(outputs[i]);
  return true;
}

void TerrainExporter::ExportOutputs(BaseObject* op, HierarchyContext& hh, ObjectOutcome& outcome)
{
  _terminal.Info("Building " + ObjectLabel(op));
  for (const String& note : ResolutionCapNotes(op, hh.GetLOD()))
    _terminal.Warning(ObjectLabel(op) + ": " + note);
  // What the module says while it builds is its account of a failure; the parameters it may have
  // failed on are added, since its messages name none.
  const Int consoleBefore = Console().GetCount();
  BaseObject* cache = BuildObjectCache(op, &hh);
  if (StopIfInterrupted(outcome, 0))
    return;
  if (!cache)
  {
    const std::vector<String> lines = Console().GetLines();
    String said;
    for (std::size_t i = static_cast<std::size_t>(consoleBefore); i < lines.size(); ++i)
      said += (said.IsEmpty() ? "" : "; ") + lines[i];
    String causes;
    for (const String& cause : BuildFailureCauses(op, hh.GetLOD()))
      causes += (causes.IsEmpty() ? " (" : "; ") + cause;
    if (causes.IsPopulated())
      causes += ")";
    Fail(op, outcome, (said.IsEmpty() ? String("the build gave no mesh") : "the build failed: " + said) + causes);
    return;
  }
  // Core events the build posted are delivered now, as the host's event loop would between builds.
  ProcessCoreEvents();
  for (const HudText& text : ViewHud(hh.GetDocument(), op, TOPVIEW_DEFAULT_SIZE, TOPVIEW_DEFAULT_SIZE))
    _terminal.Info("HUD: " + text.text);
  const Result<std::vector<MeshPart>> parts = CollectMeshParts(cache);
  if (parts.IsError())
  {
    Fail(op, outcome, "the built mesh is broken: " + parts.GetError().GetText());
    return;
  }

  // After each output: an interrupt leaves this one (when it was not written) and the rest undone.
  std::size_t step = 0;
  const auto after = [&](Bool written) { return StopIfInterrupted(outcome, written ? ++step : step++); };
  if (!_options.mapsOnly && after(WriteMesh(op, parts.GetValue(), outcome)))
    return;
  if (after(ExportMap(op, outcome)))
    return;
  if (!_options.mapsOnly)
    after(WriteTopView(op, hh.GetDocument(), parts.GetValue(), Outlines(op, cache), outcome));
}

// What the module draws in the viewport of the objects below the terrain object (a gradient's
// outline ...), as lines in the space of the cache's root. The viewport draws an object in its object
// and handle passes with the state bit BIT_ACTIVE set, which marks the objects it shows; the bits
// are put back afterwards.
std::vector<TopViewLine> TerrainExporter::Outlines(BaseObject* op, const BaseObject* cache)
{
  BaseDraw bd;
  DrawBelow(op->GetDown(), bd);
  const Matrix toRoot = ~(op->GetMg() * cache->GetMl());
  std::vector<TopViewLine> lines;
  for (const WorldLine& l : bd.GetWorldLines())
    lines.push_back(TopViewLine{toRoot * l.a, toRoot * l.b, l.colour});
  return lines;
}

void TerrainExporter::DrawBelow(BaseObject* op, BaseDraw& bd)
{
  for (; op; op = op->GetNext())
  {
    const Int32 bits = op->GetAllBits();
    op->SetBit(BIT_ACTIVE);
    DrawObject(op, DRAWPASS::OBJECT, &bd);
    DrawObject(op, DRAWPASS::HANDLES, &bd);
    op->SetAllBits(bits);
    DrawBelow(op->GetDown(), bd);
  }
}

Bool TerrainExporter::WriteMesh(const BaseObject* op, const std::vector<MeshPart>& parts, ObjectOutcome& outcome)
{
  const Url objFile = _out.Name(op->GetName(), ".obj");
  StatusSetText("Writing " + objFile.GetName() + "...");
  ObjWriteOptions write;
  write.progress = [](Int32 percent) { StatusSetBar(percent); };
  write.cancelled = [] { return Interrupted(); };
  const Result<ObjStatistics> stats = WriteObj(parts, op->GetName(), objFile, write);
  StatusClear();
  if (stats.IsError())
  {
    if (!Interrupted())
      Fail(op, outcome, stats.GetError().GetText());
    return false;
  }
  const ObjStatistics& s = stats.GetValue();
  _terminal.Info("Wrote " + objFile.GetString() + " (" + String::IntToString(s.points) + " points, " +
                 String::IntToString(s.polygons) + " polygons)");
  if (s.notFinite > 0)
    _terminal.Warning(ObjectLabel(op) + ": " + String::IntToString(s.notFinite) +
                      " points of the mesh are not finite numbers (written as they are; the top view leaves "
                      "them out)");
  return true;
}

Bool TerrainExporter::WriteTopView(BaseObject* op, BaseDocument* doc, const std::vector<MeshPart>& parts,
                  const std::vector<TopViewLine>& outlines, ObjectOutcome& outcome)
{
  const Url pngFile = _out.Name(op->GetName(), ".png");
  // A terrain with a material shows the material's colour channel at the mesh's texture coordinates;
  // one whose channel cannot be prepared is still shown, tinted by height.
  ColorChannelSampler channel;
  SurfaceColour colour;
  String colouredBy;
  if (const BaseTag* tag = FindTextureTag(op))
  {
    BaseMaterial* material = GetTextureTagMaterial(tag);
    const Int32 texflag = tag->GetDataInstanceRef().GetBool(TEXTURETAG_TILE, true) ? TEX_TILE : 0;
    const Result<void> ready = channel.Init(material, InitRenderStruct(doc));
    if (ready.IsError())
      _terminal.Warning(ObjectLabel(op) + ": " + ready.GetError().GetText() + "; the top view is tinted by height");
    else
    {
      colour = [&channel, texflag](const Vector& uvw) { return channel.Sample(uvw, texflag); };
      colouredBy = ", coloured by material \"" + material->GetName() + "\"";
    }
  }
  Result<RgbaImage> view = RenderTopView(parts, _options.previewSize, outlines, colour);
  channel.Free();
  // The HUD line over the top view, where the viewport would show it, wrapped where the view is narrower.
  if (view.IsOk())
    for (const HudText& text : ViewHud(doc, op, view.GetValue().width, view.GetValue().height))
      DrawWrappedText(view.GetValue(), text.x, text.y, text.text);
  const Result<void> written = view.IsOk() ? WritePng(view.GetValue(), pngFile) : Result<void>(view.GetError());
  if (written.IsError())
  {
    Fail(op, outcome, written.GetError().GetText());
    return false;
  }
  _terminal.Info("Wrote " + pngFile.GetString() + " (" + String::IntToString(view.GetValue().width) + " x " +
                 String::IntToString(view.GetValue().height) + " top view" + colouredBy + ")");
  return true;
}

// Presses the object's export button and reports the map it wrote. A file is reported only when the
// object said nothing of a failure and the file is there.
Bool TerrainExporter::ExportMap(BaseObject* op, ObjectOutcome& outcome)
{
  if (_options.slope && !op->SetParameter(DescID(TERRAIN_EXPORT_MODE), GeData(TERRAIN_EXPORT_MODE_SLOPES)))
  {
    Fail(op, outcome, "the export mode cannot be set");
    return false;
  }
  const PressResult pressed = Press(_out, op, TERRAIN_EXPORT_BUTTON);
  for (const String& p : pressed.problems)
    Fail(op, outcome, p);
  for (const String& said : pressed.said)
    Fail(op, outcome, "the map export said: " + said);
  if (!pressed.answered)
    Fail(op, outcome, "the map export failed");
  for (const Url& file : pressed.written)
    _terminal.Info("Wrote " + file.GetString() + " (" + String(_options.slope ? "slope" : "height") + " map)");
  if (pressed.Succeeded() && pressed.written.empty() && !Interrupted())
    _terminal.Info(ObjectLabel(op) + ": no map was exported (the terrain grid is too small)");
  return !pressed.written.empty();
}

} // namespace host::app
