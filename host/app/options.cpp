// The front end's command line; see options.h.
#include "options.h"

#include <charconv>
#include <cmath>

namespace host::app
{
namespace
{
// Accepts only a finite number above zero that spans the whole text, so "", "1.5x", "0", "-2",
// "inf" and "nan" all fail; the error quotes the option and the text as given.
Result<Float> ParseFloat(const String& option, const String& text)
{
  Float value = 0.0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // The ptr check rejects trailing characters, which from_chars would otherwise stop at while
  // still reporting success; a value out of Float's range comes back with ec set.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value) || value <= 0.0)
    return IllegalArgumentError(option + ": expected a number above 0 (got \"" + text + "\")");
  return value;
}

// Accepts a whole number from lowest to highest, both inclusive, spanning the whole text; a number
// beyond Int's range fails through ec instead of wrapping. With the bounds 1 and 1024, "0" and
// "1025" fail and "1024" passes.
Result<Int> ParseWhole(const String& option, const String& text, Int lowest, Int highest)
{
  Int value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value < lowest || value > highest)
    return IllegalArgumentError(option + ": expected a whole number from " + String::IntToString(lowest) + " to " +
                                String::IntToString(highest) + " (got \"" + text + "\")");
  return value;
}
} // namespace

String UsageText()
{
  // One literal joined from adjacent pieces; the line breaks and indents are part of the printed
  // text.
  return "Usage: ogx-host SCENE --out DIR [options]\n"
         "       ogx-host --list-types | --describe TYPE | --about [click] | --help-page TYPE [PARAM] [--module PATH]\n"
         "\n"
         "Loads the Orogenix module, opens the scene document SCENE (JSON) and builds every terrain\n"
         "object in it. For each one it writes DIR/<name>.obj (the built mesh), the object's height map as\n"
         "its export button writes it (a 32-bit float TIFF named by the object) and DIR/<name>.png (a\n"
         "shaded top view, with what the module draws in the viewport, such as a gradient's outline), and\n"
         "prints the HUD line the viewport shows for it (drawn on the top view too).\n"
         "\n"
         "Options:\n"
         "  --out DIR        the output folder (made when missing)\n"
         "  --slope          export the slope map instead of the height map\n"
         "  --maps-only      write the maps only (no mesh, no top view)\n"
         "  --preview-size N the top view's longer side in pixels, 1 to 16384 (default 512)\n"
         "  --lod F          the level-of-detail factor of the build (above 0; default 1)\n"
         "  --threads N      worker threads, 1 to 1024 (default: one per hardware thread)\n"
         "  --module PATH    the module file (default: $OGX_MODULE, else orogenix.so beside ogx-host)\n"
         "  --quiet          print errors and warnings only\n"
         "  --pref KEY=VALUE set a preference for this run (KEY: its id or name; repeatable)\n"
         "  --run COMMAND    run a menu command (its name or id) on the scene's selection before the\n"
         "                   build; repeatable, in order with --undo; a disabled command is not run;\n"
         "                   \"Shift+COMMAND\" holds Shift while it runs (the resolution commands' fine step)\n"
         "  --undo           undo the last command's changes (repeatable, in order with --run)\n"
         "  --press OBJ:BTN  press the button BTN (id or name) of the object OBJ after the build; a file it\n"
         "                   saves goes into the output folder (repeatable); OBJ may also name a\n"
         "                   preferences page (\"Orogenix:Load Palette\")\n"
         "  --icons          write DIR/<name>_icon.png for each of the module's objects: the icon the\n"
         "                   object list shows (a generator's with its blend mode's icon over it)\n"
         "  --save FILE      save the document as it is at the end of the run\n"
         "  --list-types     list the types a scene may hold\n"
         "  --describe TYPE  list a type's parameters (TYPE: its id or name, such as oterrain)\n"
         "  --about [click | shift+click]\n"
         "                   show the texts of the module's About dialog; then click its logo (with Shift\n"
         "                   held) and show what the dialog did\n"
         "  --help-page TYPE [PARAM]\n"
         "                   open the module's help page of TYPE (upper case, such as ONOISEOPERATOR) and\n"
         "                   PARAM (a parameter name, such as NOISEOPERATOR_SCALE) in the web browser\n"
         "  --help           show this text\n"
         "\n"
         "Exit status: 0 all written and done, 1 a terrain object failed or something asked for could not\n"
         "be done, 2 nothing could be done, 130 interrupted (Ctrl-C).\n";
}

// Walks the arguments once, left to right, filling options, then checks how they combine. The
// first error returns at once, so later arguments are never read.
Result<FrontEndOptions> ParseArguments(const std::vector<String>& args)
{
  FrontEndOptions options;
  // Whether a scene and --out were seen; only the checks after the loop read them.
  Bool haveScene = false;
  Bool haveOut = false;
  for (std::size_t i = 0; i < args.size(); ++i)
  {
    // A copy, so that "--name=value" can be cut down to the option's name below.
    String arg = args[i];
    std::optional<String> inlineValue;
    // Only arguments starting with "--" are split, at the first '=': "--out=a=b" gives the folder
    // "a=b", while "-q=x" stays whole and is reported as an unknown option.
    if (arg.rfind("--", 0) == 0)
      if (const auto eq = arg.find('='); eq != String::npos)
      {
        inlineValue = String(arg.substr(eq + 1));
        arg = String(arg.substr(0, eq));
      }
    // Takes the inline value when there is one, else consumes the next argument by advancing i,
    // whatever it looks like: "--out --slope" makes "--slope" the folder.
    const auto value = [&]() -> Result<String> {
      if (inlineValue)
        return *inlineValue;
      if (i + 1 >= args.size())
        return IllegalArgumentError(arg + ": a value is missing");
      return args[++i];
    };
    // For options that take no value; "--slope=1" is an error rather than a silently ignored
    // value.
    const auto flag = [&]() -> Result<void> {
      if (inlineValue)
        return IllegalArgumentError(arg + ": takes no value");
      return OK;
    };

    if (arg == "--help" || arg == "-h")
    {
      HOST_TRY(flag());
      options.help = true;
    }
    else if (arg == "--out")
    {
      const String dir = HOST_TRY(value());
      // An empty folder name is refused explicitly, whether it is inline ("--out=") or the next
      // argument ("").
      if (dir.IsEmpty())
        return IllegalArgumentError("--out: the folder name is empty");
      options.outDir = Url(dir);
      haveOut = true;
    }
    else if (arg == "--slope")
    {
      HOST_TRY(flag());
      options.slope = true;
    }
    else if (arg == "--maps-only")
    {
      HOST_TRY(flag());
      options.mapsOnly = true;
    }
    else if (arg == "--lod")
      options.lod = HOST_TRY(ParseFloat(arg, HOST_TRY(value())));
    else if (arg == "--threads")
      options.threads = HOST_TRY(ParseWhole(arg, HOST_TRY(value()), 1, 1024));
    else if (arg == "--preview-size")
      options.previewSize = static_cast<Int32>(HOST_TRY(ParseWhole(arg, HOST_TRY(value()), 1, TOPVIEW_MAX_SIZE)));
    else if (arg == "--module")
    {
      const String file = HOST_TRY(value());
      if (file.IsEmpty())
        return IllegalArgumentError("--module: the file name is empty");
      options.module = Url(file);
    }
    else if (arg == "--quiet" || arg == "-q")
    {
      HOST_TRY(flag());
      options.quiet = true;
    }
    else if (arg == "--pref")
      options.preferences.push_back(HOST_TRY(ParsePreferenceSetting(HOST_TRY(value()))));
    else if (arg == "--run")
    {
      const String command = HOST_TRY(value());
      if (command.IsEmpty())
        return IllegalArgumentError("--run: the command is empty");
      // Both --run and --undo push onto this one vector, so their order on the command line is the
      // order they are carried out in.
      options.actions.push_back(DocumentAction{DocumentAction::KIND::RUN, command});
    }
    else if (arg == "--undo")
    {
      HOST_TRY(flag());
      // An undo carries an empty command; only its kind matters.
      options.actions.push_back(DocumentAction{DocumentAction::KIND::UNDO, String()});
    }
    else if (arg == "--press")
      options.presses.push_back(HOST_TRY(ParseButtonPress(HOST_TRY(value()))));
    else if (arg == "--icons")
    {
      HOST_TRY(flag());
      options.icons = true;
    }
    else if (arg == "--save")
    {
      const String file = HOST_TRY(value());
      if (file.IsEmpty())
        return IllegalArgumentError("--save: the file name is empty");
      options.save = Url(file);
    }
    else if (arg == "--list-types")
    {
      HOST_TRY(flag());
      options.listTypes = true;
    }
    else if (arg == "--describe")
    {
      const String type = HOST_TRY(value());
      if (type.IsEmpty())
        return IllegalArgumentError("--describe: the type is empty");
      options.describe = type;
    }
    else if (arg == "--about")
    {
      // Set before the optional click is read, so a bare "--about" is a complete request.
      options.about = true;
      // An optional click on the logo: "click" with any "Shift+" before it, inline or as the next argument.
      const auto isClick = [](const String& text) { return EqualsNoCase(SplitQualifiers(text).command, "click"); };
      // An inline value must be a click, or it is an error. A following argument that is not a
      // click is left for the loop instead: in "--about scene.json" it becomes the scene, which
      // the standalone check below then refuses.
      if (inlineValue)
      {
        if (!isClick(*inlineValue))
          return IllegalArgumentError("--about: expected click or shift+click (got \"" + *inlineValue + "\")");
        options.aboutClick = SplitQualifiers(*inlineValue).qualifiers;
      }
      else if (i + 1 < args.size() && isClick(args[i + 1]))
        options.aboutClick = SplitQualifiers(args[++i]).qualifiers;
    }
    else if (arg == "--help-page")
    {
      const String type = HOST_TRY(value());
      if (type.IsEmpty())
        return IllegalArgumentError("--help-page: the type is empty");
      // The parameter is taken when the next argument does not start with "--", so a single-dash
      // argument such as "-q" would be taken as the parameter.
      options.helpType = type;
      // The parameter is optional: the next argument when it is no option.
      if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0)
        options.helpProperty = args[++i];
    }
    else if (arg.rfind("-", 0) == 0 && arg != "-")
      return IllegalArgumentError(arg + ": unknown option");
    else
    {
      // Reached by any argument not starting with '-' and by "-" alone, both taken as the scene's
      // path.
      if (haveScene)
        return IllegalArgumentError(arg + ": only one scene can be given");
      options.scene = Url(arg);
      haveScene = true;
    }
  }
  // --help skips every combination check, so "--help --list-types scene.json" still succeeds, but
  // a parse error anywhere in the arguments still wins.
  if (options.help)
    return options;
  // Counts the modes that work on no document; describe and helpType count by being set at all.
  const Int standalone = (options.listTypes ? 1 : 0) + (options.describe ? 1 : 0) + (options.about ? 1 : 0) +
                         (options.helpType ? 1 : 0);
  if (standalone > 0)
  {
    // For example "--list-types --describe oterrain" counts 2 and is refused.
    if (standalone > 1)
      return IllegalArgumentError("--list-types, --describe, --about and --help-page: give one of them");
    // The first mode set, in this order; it is used only to name the option in the messages below.
    const char* which = options.listTypes ? "--list-types"
                        : options.describe ? "--describe"
                        : options.about    ? "--about"
                                           : "--help-page";
    if (haveScene || haveOut)
    {
      // The listing modes get a longer message, saying they describe what a scene may hold.
      const char* why = options.listTypes || options.describe ? ": lists what a scene may hold; give no scene or --out with it"
                                                              : ": give no scene or --out with it";
      return IllegalArgumentError(String(which) + why);
    }
    // Everything that changes, presses, saves or reads a document, or sets preferences for one, is
    // refused with a standalone mode.
    if (!options.actions.empty() || !options.presses.empty() || options.save || !options.preferences.empty() ||
        options.icons)
      return IllegalArgumentError(String(which) + ": works on no document; give no --pref, --run, --undo, --press, --icons or --save with it");
    // A standalone mode needs neither a scene nor --out, so it returns before those two are
    // required.
    return options;
  }
  // A build needs both a scene and a folder. The scene is checked first, so when both are missing
  // only "no scene given" is reported.
  if (!haveScene)
    return IllegalArgumentError("no scene given");
  if (!haveOut)
    return IllegalArgumentError("no output folder given (--out DIR)");
  return options;
}

} // namespace host::app
