// The front end's actions on the document; see docactions.h.
#include "docactions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <cmath>
#include <optional>

#include "host/gui/keyboard.h"
#include "host/scene/description.h"
#include "host/scene/plugins.h"
#include "host/scene/scene.h"
#include "host/scene/scenefile.h"
#include "host/scene/sceneparams.h"
#include "moduleids.h"

namespace host::app
{
// Fills a newly allocated description from the node. The two errors separate a failed allocation
// from a node that gives no description.
Result<DescriptionPtr> DescribeNode(BaseList2D* node)
{
  DescriptionPtr description(Description::Alloc());
  if (!description)
    return OutOfMemoryError("not enough memory for a description");
  DESCFLAGS_DESC flags = DESCFLAGS_DESC::NONE;
  if (!node->GetDescription(description.get(), flags))
    return IllegalStateError("its description cannot be had");
  return description;
}

namespace
{

// Succeeds only when the whole text is a decimal Int32. For example, "12a", "", " 12" and values
// out of range all give nullopt, while "-5" parses.
std::optional<Int32> ParseId(const String& text)
{
  Int32 id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return id;
}

// The entry the text names: by id, else by the name --describe shows, else by a name that names it
// with groups around it (a value entry or a button).
const DescriptionEntry* FindEntry(const Description& description, const String& text)
{
  // Numeric text is tried as an id first. If no entry has that id, the text falls through to the
  // name lookups.
  if (const std::optional<Int32> id = ParseId(text))
    if (const DescriptionEntry* e = description.FindEntry(*id))
      return e;
  const std::vector<host::NamedEntry> named = host::ListNamedEntries(description);
  for (const host::NamedEntry& n : named)
    if (n.name == text)
      return n.entry;
  // An exact name match has already won above. Here, a key that names more than one entry counts
  // as a match for none of them.
  const DescriptionEntry* found = nullptr;
  for (const host::NamedEntry& n : named)
    if (host::KeyNamesEntry(description, *n.entry, text))
    {
      if (found)
        return nullptr;   // more than one: the text names none of them
      found = n.entry;
    }
  return found;
}

// Gives the quoted label with its id, such as "\"Scale\" (1003)", or just the id when the entry
// has no label.
String EntryLabel(const DescriptionEntry& e)
{
  const String name = host::EntryLabel(e);
  return name.IsPopulated() ? "\"" + name + "\" (" + String::IntToString(e.id.id) + ")"
                            : String::IntToString(e.id.id);
}

// The value text read as the entry's type.
Result<GeData> ReadValue(const DescriptionEntry& e, const String& text)
{
  switch (e.id.dtype)
  {
    case DTYPE_BOOL:
      // Only lowercase true or false, or 1 or 0, are accepted; "True" is rejected.
      if (text == "true" || text == "1")
        return GeData(true);
      if (text == "false" || text == "0")
        return GeData(false);
      return IllegalArgumentError("expected true or false (got \"" + text + "\")");
    case DTYPE_LONG:
    {
      // A number is taken as it is. Otherwise the text must equal a cycle label exactly, and the
      // value becomes that label's id. Empty labels are neither matched nor listed in the error.
      if (const std::optional<Int32> v = ParseId(text))
        return GeData(*v);
      const BaseContainer* cycle = e.attributes.GetContainerInstance(DESC_CYCLE);
      String labels;
      if (cycle)
        for (const BaseContainer::Entry& c : *cycle)
        {
          const String label = c.data.GetString();
          if (label.IsEmpty())
            continue;
          if (label == text)
            return GeData(c.id);
          labels += (labels.IsEmpty() ? "" : ", ") + ("\"" + label + "\"");
        }
      return IllegalArgumentError("expected a whole number" + (labels.IsEmpty() ? String() : " or one of " + labels) +
                                  " (got \"" + text + "\")");
    }
    case DTYPE_REAL:
    {
      Float v = 0.0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      // The whole text must parse. std::isfinite also rejects "inf" and "nan", which from_chars
      // would otherwise accept.
      if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return IllegalArgumentError("expected a number (got \"" + text + "\")");
      return GeData(v);
    }
    default: return IllegalArgumentError("cannot be set from the command line");
  }
}

// What a user should know about a preference value that the page takes as it is (the HUD's text
// position is a fraction of the view height: the line shows in the view only from 0 to 1).
String PreferenceNote(Int32 page, const DescriptionEntry& e, const GeData& value)
{
  // Only adds a note about a value the page has already taken. The negated range test makes
  // anything below 0 or above 1 produce the note.
  if (page == OGX_PREFERENCES && e.id.id == PREF_HUD_TEXT_POSITION &&
      !(value.GetFloat() >= 0.0 && value.GetFloat() <= 1.0))
    return host::FloatToSceneText(value.GetFloat()) +
           " lies outside 0 to 1 (a fraction of the view height): the HUD line is placed outside the view";
  return String();
}
} // namespace

Result<ButtonPress> ParseButtonPress(const String& text)
{
  // rfind splits at the last colon, so an object name may contain colons but a button name may
  // not. An empty object part or an empty button part is rejected.
  const auto colon = text.rfind(':');
  if (colon == String::npos || colon == 0 || colon + 1 == text.size())
    return IllegalArgumentError("--press: expected OBJECT:BUTTON (got \"" + text + "\")");
  return ButtonPress{String(text.substr(0, colon)), String(text.substr(colon + 1))};
}

Result<PreferenceSetting> ParsePreferenceSetting(const String& text)
{
  // find splits at the first '=', so the value may contain '=' and may be empty; only an empty key
  // is rejected.
  const auto eq = text.find('=');
  if (eq == String::npos || eq == 0)
    return IllegalArgumentError("--pref: expected KEY=VALUE (got \"" + text + "\")");
  return PreferenceSetting{String(text.substr(0, eq)), String(text.substr(eq + 1))};
}

Bool EqualsNoCase(const String& a, const String& b)
{
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char l, char r) {
           // Each char is converted to unsigned char before tolower, because tolower expects
           // values in the unsigned char range or EOF and plain char may be negative.
           return std::tolower(static_cast<unsigned char>(l)) == std::tolower(static_cast<unsigned char>(r));
         });
}

// Strips "shift+", "ctrl+" and "alt+" in any order and any case, repeating until no prefix
// matches. For example, "Ctrl+Shift+Foo" gives "Foo" with ctrl and shift set.
QualifiedCommand SplitQualifiers(const String& text)
{
  struct Key
  {
    const char* prefix;
    Int32 mask;
  };
  static constexpr Key KEYS[] = {{"shift+", QUALIFIER_SHIFT}, {"ctrl+", QUALIFIER_CTRL}, {"alt+", QUALIFIER_ALT}};
  QualifiedCommand out{text, QUALIFIER_NONE};
  for (Bool found = true; found;)
  {
    found = false;
    for (const Key& key : KEYS)
    {
      const std::size_t n = std::char_traits<char>::length(key.prefix);
      // At least one character must follow a prefix, so "shift+" on its own stays the command.
      if (out.command.size() <= n)
        continue;
      if (EqualsNoCase(String(out.command.substr(0, n)), key.prefix))
      {
        out.command = String(out.command.substr(n));
        out.qualifiers |= key.mask;
        found = true;
      }
    }
  }
  return out;
}

Result<Int32> ResolveCommand(const String& nameOrId)
{
  // The lookup ignores qualifiers. On failure, the error lists every command whose own id resolves
  // back to that same id.
  if (const Int32 id = FindCommand(SplitQualifiers(nameOrId).command))
    return id;
  String names;
  for (const PluginEntry* e : GetPlugins())
    if (e->type == PLUGINTYPE::COMMAND && FindCommand(String::IntToString(e->id)) == e->id)
      names += (names.IsEmpty() ? "" : ", ") + ("\"" + GetMenuDisplayName(e->name) + "\"");
  return IllegalArgumentError("--run: no command \"" + nameOrId + "\"" +
                              (names.IsEmpty() ? String() : " (the commands: " + names + ")"));
}

Result<String> ApplyPreference(const PreferenceSetting& setting)
{
  const String where = "--pref " + setting.key;
  // The first preferences page, in plugin order, whose description finds the key takes the
  // setting; no later page is tried. Pages without a description are skipped.
  for (const PluginEntry* e : GetPlugins())
  {
    BaseList2D* page = e->type == PLUGINTYPE::PREFS ? GetPrefsPage(e->id) : nullptr;
    if (!page)
      continue;
    Result<DescriptionPtr> described = DescribeNode(page);
    if (described.IsError())
      continue;
    const DescriptionEntry* entry = FindEntry(*described.GetValue(), setting.key);
    if (!entry)
      continue;
    Result<GeData> value = ReadValue(*entry, setting.value);
    if (value.IsError())
      return IllegalArgumentError(where + ": " + value.GetError().GetText());
    if (const std::optional<String> outside = host::OutsideRange(*entry, value.GetValue()))
      return IllegalArgumentError(where + ": " + *outside);
    if (!page->SetParameter(DescID(entry->id.id), value.GetValue()))
      return IllegalArgumentError(where + ": the preferences page refused " + EntryLabel(*entry));
    const String note = PreferenceNote(e->id, *entry, value.GetValue());
    // On success the result is an empty string, or the preference note prefixed with the option.
    return note.IsEmpty() ? note : where + ": " + note;
  }
  return IllegalArgumentError(where + ": no preferences page has this key");
}

Result<void> RunAction(const DocumentAction& action, BaseDocument* doc)
{
  if (action.kind == DocumentAction::KIND::PRESS)
    return IllegalArgumentError("--press is no command (PressButton presses buttons)");
  if (action.kind == DocumentAction::KIND::UNDO)
  {
    if (!doc->DoUndo())
      return IllegalStateError("--undo: there is nothing to undo");
    return OK;
  }
  const Int32 id = HOST_TRY(ResolveCommand(action.command));
  const String label = "--run \"" + action.command + "\"";
  // The keys are held as a user holds them while choosing the menu item, and let go afterwards.
  struct HeldKeys
  {
    // Sets the qualifiers when constructed and clears them when destroyed, so the keys are
    // released on every return below, including a disabled or failed command.
    explicit HeldKeys(Int32 mask) { SetQualifiers(mask); }
    ~HeldKeys() { SetQualifiers(QUALIFIER_NONE); }
  } held(SplitQualifiers(action.command).qualifiers);
  // The enabled state is checked first, so a disabled command reports that it was disabled rather
  // than failing.
  if ((GetCommandState(id, doc) & CMD_ENABLED) == 0)
    return IllegalStateError(label + ": the command is disabled for this selection; it was not run");
  if (!ExecuteCommand(id, doc))
    return IllegalStateError(label + ": the command failed");
  return OK;
}

// Looks up the button as a preference key is looked up (by id, then by name, then by key names)
// and rejects entries that are not buttons.
Result<Int32> FindButton(BaseList2D* node, const String& button)
{
  Result<DescriptionPtr> described = DescribeNode(node);
  if (described.IsError())
    return IllegalArgumentError("\"" + node->GetName() + "\": " + described.GetError().GetText());
  const DescriptionEntry* entry = FindEntry(*described.GetValue(), button);
  if (!entry)
    return IllegalArgumentError("\"" + node->GetName() + "\" has no button \"" + button + "\"");
  if (!host::IsButtonEntry(*entry))
    return IllegalArgumentError("\"" + node->GetName() + "\": " + EntryLabel(*entry) + " is no button");
  return entry->id.id;
}
} // namespace host::app
