// Pressing parameter buttons as a user of the host does, and the object-list icons; see presses.h.
#include "presses.h"

#include <unistd.h>

#include <string>

#include "host/core/partialfile.h"
#include "host/gui/dialogs.h"
#include "host/gui/icons.h"
#include "host/gui/layouts.h"
#include "host/imaging/bitmap.h"
#include "host/scene/messages.h"
#include "host/scene/plugins.h"
#include "host/scene/scene.h"
#include "filewrite.h"
#include "pngwriter.h"
#include "moduleids.h"

namespace host::app
{
namespace
{
// The name the file a button saves is first written under.
constexpr const char* STAGED_FILE_NAME = "map.tif";

// The label of the module's map export buttons (the terrain object's and every operator's).
constexpr const char* EXPORT_LABEL = "Export...";

// The name the object proposed, without its suffix.
String ProposedStem(const FileSelectRecord& s)
{
  String stem = s.proposedName;
  const String dotted = "." + s.suffix;
  if (s.suffix.IsPopulated() && stem.size() > dotted.size() &&
      EqualsNoCase(String(stem.substr(stem.size() - dotted.size())), dotted))
    stem.resize(stem.size() - dotted.size());
  return stem;
}

// The preferences page a user finds under that name in the host's preferences window.
BaseList2D* FindPreferencesPage(const String& name)
{
  for (const PluginEntry* e : GetPlugins())
    if (e->type == PLUGINTYPE::PREFS && (e->name == name || GetMenuDisplayName(e->name) == name))
      return GetPrefsPage(e->id);
  return nullptr;
}
// Where a press lands: the node (an object, or a preferences page) and the button's id.
struct PressTarget
{
  BaseList2D* node = nullptr;
  Int32 button = 0;
};

// The first object of the press's name (hierarchy order), else the preferences page of that name, and
// its button; the error names the press and what is missing.
Result<PressTarget> FindPressTarget(BaseDocument* doc, const ButtonPress& press)
{
  const String label = "--press " + press.object + ":" + press.button;
  BaseList2D* op = doc->SearchObject(press.object);
  if (!op)
    op = FindPreferencesPage(press.object);
  if (!op)
    return IllegalArgumentError(label + ": the scene has no object \"" + press.object +
                                "\" and no preferences page has that name");
  const Result<Int32> button = FindButton(op, press.button);
  if (button.IsError())
    return IllegalArgumentError(label + ": " + button.GetError().GetText());
  return PressTarget{op, button.GetValue()};
}

} // namespace

// Presses the button with the save dialog answering a file in a fresh scratch folder, then moves any
// file the object wrote into the output folder under the name the object proposed, made safe by the
// one rule for output names. Nothing is moved when the object showed a failure.
PressResult Press(OutputFolder& out, BaseList2D* op, Int32 button)
{
  PressResult result;
  const std::filesystem::path staging = out.NextScratchFolder();
  std::error_code ec;
  std::filesystem::create_directories(staging, ec);
  if (ec)
  {
    result.problems.push_back("cannot create " + String(staging.string()) + ": " + String(ec.message()));
    return result;
  }
  // A short name of our own: the object's proposal may be too long for the file system or hold a NUL.
  const std::filesystem::path staged = staging / STAGED_FILE_NAME;
  const host::PartialFile partialFolder(staging, host::PartialFile::KIND::FOLDER);
  const host::PartialFile partialFile(staged);

  ResetDialogs();
  QueueFileSelectAnswer(Url(staged));
  DescriptionCommand command;
  command.id = DescID(button);
  result.answered = op->Message(MSG_DESCRIPTION_COMMAND, &command);
  const std::vector<FileSelectRecord> selects = GetFileSelects();
  for (const MessageDialogRecord& d : GetMessageDialogs())
    result.said.push_back(d.text);
  ResetDialogs();

  for (const FileSelectRecord& s : selects)
  {
    if (!result.Succeeded() || !s.confirmed || !s.chosen.Exists())
      continue;
    const String suffix(s.chosen.GetPath().extension().string());
    // The object proposes its own name with words around it ("Terrain_<name>_Heights"): a name too long
    // for a file name loses its end, never the words after it that tell one map from another.
    const String stem = ProposedStem(s);
    const String name = op->GetName();
    const std::size_t at = name.IsEmpty() ? String::npos : stem.find(name);
    const Url target = at == String::npos ? out.Name(stem, suffix)
                                          : out.Name(String(stem.substr(0, at + name.size())),
                                                     String(stem.substr(at + name.size())), suffix);
    if (const Result<void> moved = MoveFileOver(s.chosen.GetPath(), target); moved.IsError())
    {
      result.problems.push_back(moved.GetError().GetText());
      continue;
    }
    result.written.push_back(target);
  }
  std::filesystem::remove_all(staging, ec);
  return result;
}

// Writes the icon the object list shows for op (DIR/<name>_icon.png): the host asks the object for a
// composed icon first and shows the icon registered for its type when it has none. Nothing for a type
// without an icon (the host's own objects); the file written otherwise.
Result<std::optional<Url>> WriteIcon(OutputFolder& out, BaseObject* op)
{
  constexpr Int32 ICON_SIZE = 64;
  if (IconData registered; !GetIcon(op->GetType(), &registered))
    return std::optional<Url>();
  BaseBitmap* icon = BaseBitmap::Alloc();
  if (!icon || icon->Init(ICON_SIZE, ICON_SIZE, 32) != IMAGERESULT::OK)
  {
    BaseBitmap::Free(icon);
    return OutOfMemoryError("not enough memory for an icon");
  }
  IconData target{icon, 0, 0, ICON_SIZE, ICON_SIZE};
  GetCustomIconData request{&target, false};
  op->Message(MSG_GETCUSTOMICON, &request);
  if (!request.filled)
  {
    BaseBitmap::Free(icon);
    icon = CopyIcon(op->GetType());
    if (!icon)
      return OutOfMemoryError("not enough memory for an icon");
  }
  RgbaImage image;
  image.width = icon->GetBw();
  image.height = icon->GetBh();
  image.pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  for (Int32 y = 0; y < image.height; ++y)
    for (Int32 x = 0; x < image.width; ++x)
    {
      UInt16 r = 0, g = 0, b = 0;
      icon->GetPixel(x, y, &r, &g, &b);
      image.pixels.push_back(static_cast<UChar>(r));
      image.pixels.push_back(static_cast<UChar>(g));
      image.pixels.push_back(static_cast<UChar>(b));
      image.pixels.push_back(icon->HasAlpha() ? icon->GetAlpha(x, y) : UChar(255));
    }
  BaseBitmap::Free(icon);
  const Url file = out.Name(op->GetName(), "_icon", ".png");
  HOST_TRY(WritePng(image, file));
  return std::optional<Url>(file);
}

Bool IsMapExportPress(const ButtonPress& press)
{
  const String& b = press.button;
  return b == EXPORT_LABEL || b.ends_with("/" + String(EXPORT_LABEL)) || b == String::IntToString(TERRAIN_EXPORT_BUTTON) ||
         b == String::IntToString(OPERATOR_EXPORT_BUTTON);
}

// --press: the named object's button (or, when the scene has no object of that name, the button of the
// preferences page of that name); a file it saves goes into the output folder like the maps, and a
// layout or palette it asks the host to load is shown.
Result<void> PressButton(BaseDocument* doc, const ButtonPress& press, OutputFolder& out, Terminal& terminal)
{
  const String label = "--press " + press.object + ":" + press.button;
  const PressTarget target = HOST_TRY(FindPressTarget(doc, press));
  BaseList2D* op = target.node;
  const std::size_t loadsBefore = GetLoadFileRequests().size();
  PressResult pressed = Press(out, op, target.button);
  for (const Url& file : pressed.written)
    terminal.Info("Wrote " + file.GetString() + " (" + label + ")");
  // No window takes a palette here: the load is shown, and a file the host could not load is a failure.
  const std::vector<LoadFileRecord> loads = GetLoadFileRequests();
  for (std::size_t i = loadsBefore; i < loads.size(); ++i)
  {
    if (loads[i].loaded)
      terminal.Info("Loaded " + loads[i].file.GetString() + " into the interface (" + label + ")");
    else
      pressed.problems.push_back("the host could not load " + loads[i].file.GetString());
  }
  if (pressed.Succeeded())
  {
    if (pressed.written.empty() && loads.size() == loadsBefore)
      terminal.Info("Pressed " + press.button + " on \"" + press.object + "\" (no file was written)");
    return OK;
  }
  String why;
  for (const String& said : pressed.said)
    why += (why.IsEmpty() ? "" : "; ") + ("the object said: " + said);
  for (const String& problem : pressed.problems)
    why += (why.IsEmpty() ? "" : "; ") + problem;
  if (!pressed.answered)
    why += (why.IsEmpty() ? "" : "; ") + String("the object answered that it failed");
  return IllegalStateError(label + ": " + why);
}

// --icons: the object-list icon of every object from op on (hierarchy order) whose type has one.
void WriteIcons(BaseObject* op, OutputFolder& out, Terminal& terminal, std::vector<String>& notDone)
{
  for (; op; op = op->GetNext())
  {
    const Result<std::optional<Url>> written = WriteIcon(out, op);
    if (written.IsError())
    {
      const String why = "--icons: \"" + op->GetName() + "\": " + written.GetError().GetText();
      terminal.Error(why);
      notDone.push_back(why);
    }
    else if (written.GetValue())
      terminal.Info("Wrote " + written.GetValue()->GetString() + " (the icon of \"" + op->GetName() + "\")");
    WriteIcons(op->GetDown(), out, terminal, notDone);
  }
}

} // namespace host::app
