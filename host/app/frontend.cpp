// The host front end's driver; see frontend.h.
#include "frontend.h"

#include <cstdlib>
#include <filesystem>

#include "buildnotes.h"
#include "exporter.h"
#include "host/app/moduleloader.h"
#include "host/core/parallel.h"
#include "host/core/thread.h"
#include "host/scene/execution.h"
#include "host/scene/scene.h"
#include "host/scene/scenefile.h"
#include "inspect.h"
#include "presses.h"
#include "moduleids.h"

namespace host::app
{
namespace
{

constexpr const char* MODULE_FILE_NAME = "orogenix.so";
constexpr const char* MODULE_ENVIRONMENT = "OGX_MODULE";

// Frees the document before the module goes: its objects' code lives in the module.
struct DocumentHolder
{
  BaseDocument* doc = nullptr;
  ~DocumentHolder()
  {
    if (doc)
      BaseDocument::Free(doc);
  }
};

// Terrain objects below (and including) op's list, children before their parents, so that a terrain
// object nested in another is built first, as the host's build order has it.
void CollectTerrainObjects(BaseObject* op, std::vector<BaseObject*>& out)
{
  for (; op; op = op->GetNext())
  {
    CollectTerrainObjects(op->GetDown(), out);
    if (op->GetType() == TERRAIN_OBJECT_TYPE)
      out.push_back(op);
  }
}

Url ExecutableFolder()
{
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? Url() : Url(exe.parent_path());
}
} // namespace

Url FindModuleFile(const FrontEndOptions& options)
{
  if (options.module)
    return *options.module;
  if (const char* env = std::getenv(MODULE_ENVIRONMENT); env && *env)
    return Url(String(env));
  return ExecutableFolder().Append(MODULE_FILE_NAME);
}

Int32 RunFrontEnd(const FrontEndOptions& options)
{
  // Listings, the About texts and the help page print only themselves: the module's start-up lines would
  // be in their way.
  const Bool listing = options.listTypes || options.describe.has_value() || options.about || options.helpType;
  Terminal terminal(options.quiet || listing);

  if (!listing)
    if (const Result<void> dir = PrepareOutputDirectory(options.outDir); dir.IsError())
    {
      terminal.Error(dir.GetError().GetText());
      return EXIT_UNUSABLE;
    }
  if (options.threads == 1)
    SetParallelEnabled(false);
  else if (options.threads > 1)
    SetThreadCount(options.threads);

  Result<std::unique_ptr<LoadedModule>> module = LoadedModule::Load(FindModuleFile(options));
  if (module.IsError())
  {
    terminal.Error(module.GetError().GetText());
    return EXIT_UNUSABLE;
  }
  if (options.listTypes)
    return ListTypes();
  if (options.describe)
    return Describe(*options.describe, terminal);
  if (options.about)
    return ShowAbout(options.aboutClick, terminal);
  if (options.helpType)
    return OpenHelpPage(*options.helpType, options.helpProperty, terminal);

  // Commands the module does not have and preferences it does not take make the run unusable; the
  // preferences go in before the scene is read, since loading already reads some (the resolution cap).
  for (const DocumentAction& action : options.actions)
    if (action.kind == DocumentAction::KIND::RUN)
      if (const Result<Int32> id = ResolveCommand(action.command); id.IsError())
      {
        terminal.Error(id.GetError().GetText());
        return EXIT_UNUSABLE;
      }
  for (const PreferenceSetting& setting : options.preferences)
  {
    const Result<String> set = ApplyPreference(setting);
    if (set.IsError())
    {
      terminal.Error(set.GetError().GetText());
      return EXIT_UNUSABLE;
    }
    if (set.GetValue().IsPopulated())
      terminal.Warning(set.GetValue());
  }

  DocumentHolder document;
  std::vector<LoadChange> changes;
  Result<BaseDocument*> loaded = LoadDocument(options.scene, &changes);
  if (loaded.IsError())
  {
    terminal.Error(loaded.GetError().GetText());
    return EXIT_UNUSABLE;
  }
  document.doc = loaded.GetValue();
  for (const LoadChange& change : changes)
    terminal.Warning(LoadChangeText(change));

  // What was asked for and could not be done: a disabled command is not run, as a menu would not run it.
  // Presses of map export buttons wait for the build that makes the maps; everything else is done now,
  // in the order given.
  OutputFolder out(options.outDir);
  std::vector<String> notDone;
  std::vector<ButtonPress> afterBuild;
  for (const DocumentAction& action : options.actions)
  {
    if (action.kind == DocumentAction::KIND::PRESS)
    {
      if (IsMapExportPress(action.press))
        afterBuild.push_back(action.press);
      else if (const Result<void> pressed = PressButton(document.doc, action.press, out, terminal); pressed.IsError())
      {
        terminal.Error(pressed.GetError().GetText());
        notDone.push_back(pressed.GetError().GetText());
      }
    }
    else if (const Result<void> done = RunAction(action, document.doc); done.IsError())
    {
      terminal.Error(done.GetError().GetText());
      notDone.push_back(done.GetError().GetText());
    }
    else
      terminal.Info(action.kind == DocumentAction::KIND::RUN ? "Ran \"" + action.command + "\""
                                                              : String("Undid the last step"));
  }

  std::vector<BaseObject*> terrains;
  CollectTerrainObjects(document.doc->GetFirstObject(), terrains);
  if (terrains.empty())
  {
    terminal.Error(options.scene.GetString() + ": the scene holds no terrain object");
    return EXIT_UNUSABLE;
  }

  HostThread thread;
  HierarchyContext hh(document.doc, options.lod, &thread, BUILDFLAGS::NONE);
  InterruptScope interrupt(&thread);
  TerrainExporter exporter(options, out, terminal);
  std::vector<String> failed;     // "Terrain "X": why"
  std::vector<String> undone;     // "Terrain "X": the map, the top view" / "Terrain "Y": not built"
  for (std::size_t i = 0; i < terrains.size(); ++i)
  {
    BaseObject* op = terrains[i];
    const ObjectOutcome outcome = exporter.Export(op, hh);
    if (!outcome.failures.empty())
    {
      String why;
      for (const String& f : outcome.failures)
        why += (why.IsEmpty() ? "" : "; ") + f;
      failed.push_back(ObjectLabel(op) + ": " + why);
    }
    if (!outcome.undone.empty() || Interrupted())
    {
      String left;
      for (const String& u : outcome.undone)
        left += (left.IsEmpty() ? "" : ", ") + u;
      if (left.IsPopulated())
        undone.push_back(ObjectLabel(op) + ": " + left);
      for (std::size_t k = i + 1; k < terrains.size(); ++k)
        undone.push_back(ObjectLabel(terrains[k]) + ": not built");
      break;
    }
  }

  if (!Interrupted())
  {
    for (const ButtonPress& press : afterBuild)
      if (const Result<void> pressed = PressButton(document.doc, press, out, terminal); pressed.IsError())
      {
        terminal.Error(pressed.GetError().GetText());
        notDone.push_back(pressed.GetError().GetText());
      }
    if (options.icons)
      WriteIcons(document.doc->GetFirstObject(), out, terminal, notDone);
    if (options.save)
    {
      if (const Result<void> saved = SaveDocument(document.doc, *options.save); saved.IsError())
      {
        terminal.Error(saved.GetError().GetText());
        notDone.push_back(saved.GetError().GetText());
      }
      else
        terminal.Info("Saved " + options.save->GetString());
    }
  }
  else
  {
    for (const ButtonPress& press : afterBuild)
      undone.push_back("--press " + press.object + ":" + press.button + ": not pressed");
    if (options.save)
      undone.push_back("--save " + options.save->GetString() + ": not saved");
  }

  // The summary: shown also with --quiet, since it says why the exit code is not 0.
  if (!notDone.empty())
  {
    terminal.Error("asked for and not done (" + String::IntToString(static_cast<Int>(notDone.size())) + "):");
    for (const String& n : notDone)
      terminal.Error("  " + n);
  }
  if (!failed.empty())
  {
    terminal.Error(String::IntToString(static_cast<Int>(failed.size())) + " of " +
                   String::IntToString(static_cast<Int>(terrains.size())) + " terrain objects failed:");
    for (const String& f : failed)
      terminal.Error("  " + f);
  }
  if (Interrupted())
  {
    terminal.Error("interrupted; left undone:");
    for (const String& u : undone)
      terminal.Error("  " + u);
    return EXIT_INTERRUPTED;
  }
  return failed.empty() && notDone.empty() ? EXIT_OK : EXIT_OBJECT_FAILED;
}
} // namespace host::app
