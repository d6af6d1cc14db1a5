// The front end's inspection commands; see inspect.h.
#include "inspect.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include "host/core/log.h"
#include "host/gui/dialogs.h"
#include "host/gui/gedialog.h"
#include "host/gui/help.h"
#include "host/gui/keyboard.h"
#include "host/imaging/bitmap.h"
#include "host/python/python.h"
#include "host/scene/description.h"
#include "host/scene/nodetypes.h"
#include "host/scene/plugins.h"
#include "host/scene/resource.h"
#include "host/scene/scenefile.h"
#include "docactions.h"

namespace host::app
{
namespace
{
// The module's About command.
constexpr Int32 ABOUT_COMMAND = 1054744;

const char* KindText(PLUGINTYPE type)
{
  switch (type)
  {
    case PLUGINTYPE::OBJECT: return "object";
    case PLUGINTYPE::TAG: return "tag";
    case PLUGINTYPE::SHADER: return "shader";
    default: return "";
  }
}

const char* KindText(NODEKIND kind)
{
  switch (kind)
  {
    case NODEKIND::OBJECT: return "object";
    case NODEKIND::TAG: return "tag";
    case NODEKIND::SHADER: return "shader";
    case NODEKIND::MATERIAL: return "material";
    default: return "";
  }
}

String Padded(const String& text, std::size_t width)
{
  return text.size() >= width ? text + " " : text + String(std::string(width - text.size(), ' '));
}

Bool IsNodePlugin(const host::PluginEntry& e)
{
  return e.type == PLUGINTYPE::OBJECT || e.type == PLUGINTYPE::TAG || e.type == PLUGINTYPE::SHADER;
}

// A description attribute's value as a scene file writes it (plain).
String ValueText(const GeData& v, Int32 dtype)
{
  switch (v.GetType())
  {
    case DA_LONG:
      if (dtype == DTYPE_BOOL)
        return v.GetInt32() != 0 ? "true" : "false";
      return String::IntToString(v.GetInt32());
    case DA_LLONG: return String::IntToString(v.GetInt64());
    case DA_REAL: return host::FloatToSceneText(v.GetFloat());
    case DA_VECTOR:
    {
      const Vector p = v.GetVector();
      return "[" + host::FloatToSceneText(p.x) + ", " + host::FloatToSceneText(p.y) + ", " +
             host::FloatToSceneText(p.z) + "]";
    }
    case DA_STRING: return "\"" + v.GetString() + "\"";
    default: return String();
  }
}

// The user clicks the dialog's (first) bitmap button, the logo, with the qualifier keys held; what the
// dialog did is printed: the messages it showed, and whether it stayed open.
Int32 ClickAboutLogo(GeDialog& dialog, Int32 qualifiers, Terminal& terminal)
{
  const BitmapButtonCustomGui* logo = nullptr;
  Int32 id = 0;
  for (const DialogGadget& g : dialog.GetLayout())
    if (const auto* button = dynamic_cast<const BitmapButtonCustomGui*>(g.gui); button && !logo)
    {
      logo = button;
      id = g.id;
    }
  if (!logo)
  {
    terminal.Error("--about: the dialog has no logo to click");
    return EXIT_OBJECT_FAILED;
  }
  ResetDialogs();
  SetQualifiers(qualifiers);
  ClickDialogGadget(dialog, id);
  SetQualifiers(QUALIFIER_NONE);
  std::printf("[click on the logo%s]\n", (qualifiers & QUALIFIER_SHIFT) != 0 ? ", Shift held" : "");
  for (const MessageDialogRecord& d : GetMessageDialogs())
    std::printf("[message] %s\n", d.text.c_str());
  ResetDialogs();
  std::printf("%s\n", dialog.IsOpen() ? "[the dialog stays open]" : "[the dialog closed]");
  std::fflush(stdout);
  return EXIT_OK;
}
// The anchors of a help page: each element's id, and the id of the element that documents a parameter
// (its data-id, the parameter's number).
struct HelpAnchors
{
  std::set<String> ids;
  std::map<Int32, String> byParameter;
};

// The value of attribute `name` in the text of one tag, if it has it.
std::optional<String> Attribute(std::string_view tag, std::string_view name)
{
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1))
  {
    const Bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n');
    const std::size_t quote = at + name.size();
    if (!starts || tag.substr(quote, 2) != "=\"")
      continue;
    const std::size_t end = tag.find('"', quote + 2);
    if (end == std::string_view::npos)
      return std::nullopt;
    return String(std::string(tag.substr(quote + 2, end - quote - 2)));
  }
  return std::nullopt;
}

HelpAnchors ReadHelpAnchors(const std::string& html)
{
  HelpAnchors anchors;
  for (std::size_t open = html.find('<'); open != std::string::npos; open = html.find('<', open + 1))
  {
    const std::size_t close = html.find('>', open);
    if (close == std::string::npos)
      break;
    const std::string_view tag(html.data() + open, close - open);
    const std::optional<String> id = Attribute(tag, "id");
    if (!id)
      continue;
    anchors.ids.insert(*id);
    if (const std::optional<String> parameter = Attribute(tag, "data-id"))
    {
      Int32 number = 0;
      const auto [end, ec] = std::from_chars(parameter->data(), parameter->data() + parameter->size(), number);
      if (ec == std::errc() && end == parameter->data() + parameter->size())
        anchors.byParameter.emplace(number, *id);
    }
  }
  return anchors;
}

// Whether text reads like one of the pages' own anchors (upper case, digits and '_').
Bool LooksLikeAnchor(const String& text)
{
  return text.IsPopulated() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The anchor of the help page of `type` (the upper-case form of a description name, as the module's help
// callback takes it) for a parameter a user names: an anchor of the page as it is, or the parameter's
// id or the name --describe shows, resolved through the type's description as a scene file's key is.
// A type the front end does not know goes to the module as it is (the module says whether it has help).
Result<String> HelpAnchor(const String& type, const String& property)
{
  const host::PluginEntry* plugin = nullptr;
  for (const host::PluginEntry* e : host::GetPlugins())
    if ((IsNodePlugin(*e) || e->type == PLUGINTYPE::PREFS) && e->description.IsPopulated() &&
        EqualsNoCase(e->description, type))
      plugin = e;
  if (!plugin)
    return property;
  String lower = type;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const Url file = GeGetPluginPath().Append("help").Append("content").Append(lower + ".html");
  std::ifstream in(file.GetPath(), std::ios::binary);
  const Bool readable = static_cast<Bool>(in);
  std::stringstream text;
  text << in.rdbuf();
  const HelpAnchors anchors = ReadHelpAnchors(text.str());
  if (anchors.ids.count(property) != 0)
    return property;

  BaseList2D* page = plugin->type == PLUGINTYPE::PREFS ? GetPrefsPage(plugin->id) : nullptr;
  const Result<Int32> id = page ? host::ResolveParameterKey(page, property) : host::ResolveParameterKey(plugin->id, property);
  if (id.IsError())
  {
    // Without the page the module's own anchors cannot be told from names: such a one goes to the module.
    if (!readable && LooksLikeAnchor(property))
      return property;
    return IllegalArgumentError(id.GetError().GetText() +
                                (page ? String() : " (ogx-host --describe " + plugin->description + " lists them)"));
  }
  if (!readable)
    return IllegalArgumentError("there is no help page " + file.GetString());
  const auto found = anchors.byParameter.find(id.GetValue());
  if (found == anchors.byParameter.end())
    return IllegalArgumentError("the help page " + file.GetString() + " has no entry for " + property + " (" +
                                String::IntToString(id.GetValue()) + ")");
  return found->second;
}
} // namespace

Int32 ListTypes()
{
  std::printf("Types a scene may hold (\"type\": the id, or the name where there is one):\n\n");
  std::printf("  %-10s %-24s %-9s %s\n", "id", "name", "kind", "shown as");
  for (const host::PluginEntry* e : host::GetPlugins())
    if (IsNodePlugin(*e))
      std::printf("  %-10d %-24s %-9s %s\n", e->id, e->description.c_str(), KindText(e->type),
                  host::GetMenuDisplayName(e->name).c_str());
  std::printf("\nBuilt into the host (written by id):\n\n");
  for (const host::BuiltinType* t : host::GetBuiltinTypes())
    std::printf("  %-10d %-24s %-9s %s\n", t->type, "", KindText(t->kind), t->name.c_str());
  std::printf("\nogx-host --describe TYPE lists a type's parameters.\n");
  return EXIT_OK;
}

Int32 Describe(const String& typeText, Terminal& terminal)
{
  // By id or by the name a scene file writes.
  const host::PluginEntry* plugin = nullptr;
  Int32 id = 0;
  const auto [end, ec] = std::from_chars(typeText.data(), typeText.data() + typeText.size(), id);
  for (const host::PluginEntry* e : host::GetPlugins())
    if (IsNodePlugin(*e) && ((ec == std::errc() && end == typeText.data() + typeText.size() && e->id == id) ||
                             (e->description.IsPopulated() && e->description == typeText)))
      plugin = e;
  if (!plugin)
  {
    terminal.Error("--describe: no object, tag or shader type \"" + typeText + "\" (ogx-host --list-types lists them)");
    return EXIT_UNUSABLE;
  }
  Result<host::DescriptionPtr> described = host::DescribeNodeType(plugin->id);
  if (described.IsError())
  {
    terminal.Error("--describe: " + described.GetError().GetText());
    return EXIT_UNUSABLE;
  }
  const Description& d = *described.GetValue();

  // Names shared by two parameters are written with their group's name before them.
  std::map<String, Int> named;
  for (Int32 i = 0; i < d.GetEntryCount(); ++i)
    if (host::IsValueEntry(*d.GetEntry(i)))
      ++named[d.GetEntry(i)->attributes.GetString(DESC_NAME)];
  const auto nameOf = [&](const DescriptionEntry& e) {
    const String name = e.attributes.GetString(DESC_NAME);
    const DescriptionEntry* group = d.FindEntry(e.parent);
    return named[name] > 1 && group ? group->attributes.GetString(DESC_NAME) + "/" + name : name;
  };
  std::size_t nameWidth = 4;
  for (Int32 i = 0; i < d.GetEntryCount(); ++i)
    if (host::IsValueEntry(*d.GetEntry(i)))
      nameWidth = std::max(nameWidth, nameOf(*d.GetEntry(i)).size());

  std::printf("%s (\"type\": \"%s\" or %d, %s)\n", host::GetMenuDisplayName(plugin->name).c_str(), plugin->description.c_str(),
              plugin->id, KindText(plugin->type));
  std::printf("Parameters a scene writes in \"params\", by id or by name:\n");
  const DescriptionEntry* lastGroup = nullptr;
  Bool first = true;
  for (Int32 i = 0; i < d.GetEntryCount(); ++i)
  {
    const DescriptionEntry& e = *d.GetEntry(i);
    if (!host::IsValueEntry(e))
      continue;
    const DescriptionEntry* group = d.FindEntry(e.parent);
    if (group != lastGroup || first)
    {
      // The chain of groups, outermost first (a few levels at most; a description naming its groups in
      // a circle stops there).
      String path;
      Int levels = 0;
      for (const DescriptionEntry* g = group; g && levels < 16; g = d.FindEntry(g->parent), ++levels)
        path = g->attributes.GetString(DESC_NAME) + (path.IsEmpty() ? "" : " / ") + path;
      std::printf("\n%s\n", path.IsEmpty() ? "(no group)" : path.c_str());
      lastGroup = group;
      first = false;
    }
    String line = "  " + Padded(String::IntToString(e.id.id), 9) + Padded(nameOf(e), nameWidth + 2) +
                  Padded(host::SceneValueTypeName(e.id.dtype), 9);
    const BaseContainer* cycle = e.attributes.GetContainerInstance(DESC_CYCLE);
    if (const GeData* def = e.attributes.GetDataPointer(DESC_DEFAULT))
      if (const String text = ValueText(*def, e.id.dtype); text.IsPopulated())
      {
        line += " default " + text;
        if (cycle && def->GetType() == DA_LONG && cycle->GetString(def->GetInt32()).IsPopulated())
          line += " (\"" + cycle->GetString(def->GetInt32()) + "\")";
      }
    const GeData* lo = e.attributes.GetDataPointer(DESC_MIN);
    const GeData* hi = e.attributes.GetDataPointer(DESC_MAX);
    if (lo || hi)
      line += " range " + (lo ? ValueText(*lo, e.id.dtype) : String("..")) + " to " +
              (hi ? ValueText(*hi, e.id.dtype) : String(".."));
    if (cycle)
    {
      String values;
      for (const BaseContainer::Entry& c : *cycle)
        if (c.data.GetString().IsPopulated())
          values += (values.IsEmpty() ? "" : ", ") + String::IntToString(c.id) + " \"" + c.data.GetString() + "\"";
      line += " values: " + values;
    }
    while (line.ends_with(" "))
      line.pop_back();
    std::printf("%s\n", line.c_str());
  }
  std::printf("\nA value is plain JSON read as the parameter's type (a number, true/false, [x, y, z], text, or\n"
              "one of the named values; for a Link the linked object's name or path, such as \"Paths/Ridge\"),\n"
              "or typed as in {\"Float\": 1.5}; other types are written typed.\n");
  return EXIT_OK;
}
Int32 ShowAbout(std::optional<Int32> click, Terminal& terminal)
{
  if (!ExecuteCommand(ABOUT_COMMAND, nullptr) || GetOpenDialogs().empty())
  {
    terminal.Error("--about: the module's About dialog does not open");
    return EXIT_OBJECT_FAILED;
  }
  GeDialog* dialog = GetOpenDialogs().back();
  std::printf("%s\n", dialog->GetTitle().c_str());
  for (const DialogGadget& g : dialog->GetLayout())
  {
    if (g.kind == DialogGadget::KIND::STATIC_TEXT)
    {
      String line = g.text;
      while (line.ends_with(" "))
        line.pop_back();
      std::printf("%s\n", line.c_str());
    }
    else if (const auto* button = dynamic_cast<const BitmapButtonCustomGui*>(g.gui))
    {
      if (const BaseBitmap* image = button->GetImage())
        std::printf("[logo: %s, %d x %d]\n", button->GetImageFile().GetString().c_str(),
                    static_cast<int>(image->GetBw()), static_cast<int>(image->GetBh()));
      else
        std::printf("[no logo]\n");
    }
  }
  std::fflush(stdout);
  return click ? ClickAboutLogo(*dialog, *click, terminal) : EXIT_OK;
}

Int32 OpenHelpPage(const String& type, const String& property, Terminal& terminal)
{
  const String page = property.IsEmpty() ? type : type + " " + property;
  String anchor = property;
  if (property.IsPopulated())
  {
    const Result<String> mapped = HelpAnchor(type, property);
    if (mapped.IsError())
    {
      terminal.Error("--help-page: " + mapped.GetError().GetText());
      return EXIT_OBJECT_FAILED;
    }
    anchor = mapped.GetValue();
  }

  // A browser that never returns holds the request: Ctrl-C ends it, and the run with 130.
  InterruptScope interrupt(nullptr, true);
  ChildProcessGuard children;
  ResetBrowserOpenings();
  const Int consoleBefore = Console().GetCount();
  const Bool handled = RequestHelp(type, String(), String(), anchor);
  // What the module said about it. The callback answers true also for a page it could not open (it
  // then prints why), so its console tells an opened page from a failed one.
  const std::vector<String> lines = Console().GetLines();
  Bool notOpened = false;
  for (std::size_t i = static_cast<std::size_t>(consoleBefore); i < lines.size(); ++i)
  {
    terminal.Warning(lines[i]);
    notOpened = notOpened || lines[i].starts_with("Can't open URL ") || lines[i].starts_with("Error creating help URL: ");
  }
  if (Interrupted())
  {
    terminal.Error("--help-page: interrupted; the web browser was ended");
    return EXIT_INTERRUPTED;
  }
  if (!handled)
  {
    terminal.Error("--help-page: the module has no help for " + page);
    return EXIT_OBJECT_FAILED;
  }
  if (notOpened)
  {
    terminal.Error("--help-page: the module could not open the help of " + page);
    return EXIT_OBJECT_FAILED;
  }
  // The module does not look at the browser's answer; the host's browser launch kept it.
  const std::vector<BrowserOpening> openings = GetBrowserOpenings();
  if (openings.empty())
  {
    terminal.Error("--help-page: the module opened no page for " + page);
    return EXIT_OBJECT_FAILED;
  }
  for (const BrowserOpening& o : openings)
    if (!o.opened)
    {
      terminal.Error("--help-page: the help of " + page + " was not opened: " + o.why + " (" + o.url + ")");
      return EXIT_OBJECT_FAILED;
    }
  std::printf("The module opened the help of %s in the web browser.\n", page.c_str());
  std::fflush(stdout);
  return EXIT_OK;
}
} // namespace host::app
