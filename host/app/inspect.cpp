// The front end's inspection commands; see inspect.h.
#include "inspect.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <limits>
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
#include "host/scene/sceneparams.h"
#include "docactions.h"
#include "moduleids.h"

namespace host::app
{
namespace
{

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

// What new nodes of a type hold: the container Init leaves, the parameters whose value differs from one
// new node to the next (a random default), and those that follow a preference (by the preference's name).
struct NewNodeValues
{
  BaseContainer made;
  std::set<Int32> random;
  std::map<Int32, String> preference;
};

// Another value of the type of v, for seeing what follows a preference: another of the cycle's values,
// the other Bool, or a different number.
GeData OtherValue(const DescriptionEntry& e, const GeData& v)
{
  if (e.id.dtype == DTYPE_BOOL)
    return GeData(!v.GetBool());
  if (v.GetType() == DA_REAL)
    return GeData(v.GetFloat() + 1.0);
  if (v.GetType() != DA_LONG)
    return v;
  if (const BaseContainer* cycle = e.attributes.GetContainerInstance(DESC_CYCLE))
    for (const BaseContainer::Entry& c : *cycle)
      if (c.id != v.GetInt32() && c.data.GetString().IsPopulated())
        return GeData(c.id);
  return GeData(v.GetInt32() == std::numeric_limits<Int32>::max() ? 0 : v.GetInt32() + 1);
}

// Makes new nodes of the type: two more to see which values differ between new nodes, and one per
// preference, with the preference changed for that node alone and put back, to see which follow it.
NewNodeValues DescribeNewNodes(Int32 type, const std::vector<host::NamedEntry>& named)
{
  NewNodeValues out;
  if (host::DescribeNodeType(type, &out.made).IsError())
    return out;
  const auto differing = [&](const BaseContainer& other, const auto& add) {
    for (const host::NamedEntry& n : named)
      if (!n.button && !(other.GetData(n.entry->id.id) == out.made.GetData(n.entry->id.id)))
        add(n.entry->id.id);
  };
  for (Int i = 0; i < 2; ++i)
  {
    BaseContainer other;
    if (host::DescribeNodeType(type, &other).IsOk())
      differing(other, [&](Int32 id) { out.random.insert(id); });
  }
  for (const host::PluginEntry* e : host::GetPlugins())
  {
    BaseList2D* page = e->type == PLUGINTYPE::PREFS ? GetPrefsPage(e->id) : nullptr;
    Result<host::DescriptionPtr> pageDescription = page ? DescribeNode(page) : Result<host::DescriptionPtr>(host::DescriptionPtr());
    if (!page || pageDescription.IsError())
      continue;
    for (const host::NamedEntry& key : host::ListNamedEntries(*pageDescription.GetValue()))
    {
      GeData kept;
      if (key.button || !page->GetParameter(DescID(key.entry->id.id), kept))
        continue;
      BaseContainer other;
      page->SetParameter(DescID(key.entry->id.id), OtherValue(*key.entry, kept));
      const Bool made = host::DescribeNodeType(type, &other).IsOk();
      page->SetParameter(DescID(key.entry->id.id), kept);
      if (made)
        differing(other, [&](Int32 id) {
          if (!out.random.count(id))
            out.preference.emplace(id, key.name);
        });
    }
  }
  return out;
}

// " default ..." as --describe shows it: the value a new node of the type holds (what its Init wrote),
// else the description's default; a value that differs between new nodes is random, and one that
// follows a preference says which.
String DefaultText(const DescriptionEntry& e, const NewNodeValues& made)
{
  if (made.random.count(e.id.id))
    return " default random (each new object draws its own)";
  const GeData* value = made.made.GetDataPointer(e.id.id);
  if (!value)
    value = e.attributes.GetDataPointer(DESC_DEFAULT);
  const String text = value ? ValueText(*value, e.id.dtype) : String();
  if (text.IsEmpty())
    return String();
  String line = " default " + text;
  const BaseContainer* cycle = e.attributes.GetContainerInstance(DESC_CYCLE);
  if (cycle && value->GetType() == DA_LONG && cycle->GetString(value->GetInt32()).IsPopulated())
    line += " (\"" + cycle->GetString(value->GetInt32()) + "\")";
  if (const auto it = made.preference.find(e.id.id); it != made.preference.end())
    line += ", from the preference \"" + it->second + "\"";
  return line;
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
  const std::vector<host::NamedEntry> named = host::ListNamedEntries(d);
  const NewNodeValues made = DescribeNewNodes(plugin->id, named);

  std::size_t nameWidth = 4;
  for (const host::NamedEntry& n : named)
    nameWidth = std::max(nameWidth, n.name.size());

  std::printf("%s (\"type\": \"%s\" or %d, %s)\n", host::GetMenuDisplayName(plugin->name).c_str(), plugin->description.c_str(),
              plugin->id, KindText(plugin->type));
  std::printf("Parameters a scene writes in \"params\", by id or by name, and the buttons --press presses:\n");
  const DescriptionEntry* lastGroup = nullptr;
  Bool first = true;
  for (const host::NamedEntry& n : named)
  {
    const DescriptionEntry& e = *n.entry;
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
    String line = "  " + Padded(String::IntToString(e.id.id), 9) + Padded(n.name, nameWidth + 2) +
                  Padded(n.button ? String("button") : host::SceneValueTypeName(e.id.dtype), 9);
    if (!n.button)
    {
      line += DefaultText(e, made);
      if (const String range = host::RangeText(e); range.IsPopulated())
        line += " range " + range;
      if (const BaseContainer* cycle = e.attributes.GetContainerInstance(DESC_CYCLE))
      {
        String values;
        for (const BaseContainer::Entry& c : *cycle)
          if (c.data.GetString().IsPopulated())
            values += (values.IsEmpty() ? "" : ", ") + String::IntToString(c.id) + " \"" + c.data.GetString() + "\"";
        line += " values: " + values;
      }
    }
    while (line.ends_with(" "))
      line.pop_back();
    std::printf("%s\n", line.c_str());
  }
  std::printf("\nA value is plain JSON read as the parameter's type (a number, true/false, [x, y, z], text, or\n"
              "one of the named values; for a Link the linked object's name or path, such as \"Paths/Ridge\"),\n"
              "or typed as in {\"Float\": 1.5}; other types are written typed. A value outside its range is an\n"
              "error. A button is pressed by the name shown or its id: --press OBJECT:BUTTON.\n");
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
