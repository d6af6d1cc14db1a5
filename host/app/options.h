// The front end's command line: what a run is asked to do, read from the arguments, and the usage text.
#pragma once

#include <optional>
#include <vector>

#include "docactions.h"
#include "host/core/result.h"
#include "host/core/url.h"
#include "topview.h"

namespace host::app
{
struct FrontEndOptions
{
  Url scene;
  Url outDir;
  Bool slope = false;
  Bool mapsOnly = false;   // no mesh file and no top view
  Int32 previewSize = TOPVIEW_DEFAULT_SIZE;   // the top view's longer side in pixels
  Float lod = 1.0;
  Int threads = 0;   // 0: the machine's hardware threads
  Bool quiet = false;
  Bool help = false;
  Bool listTypes = false;
  std::optional<String> describe;   // a type's id or description name
  Bool about = false;
  std::optional<Int32> aboutClick;   // --about click: the qualifier keys held while the logo is clicked
  std::optional<String> helpType;   // --help-page TYPE [PARAM]
  String helpProperty;
  std::optional<Url> module;   // else $OGX_MODULE, else orogenix.so beside the executable
  std::vector<PreferenceSetting> preferences;   // --pref, set once the module has started
  std::vector<DocumentAction> actions;          // --run and --undo, in order, before the build
  std::vector<ButtonPress> presses;             // --press, in order, after the build
  std::optional<Url> save;                      // --save: the document as it is at the end
  Bool icons = false;                           // --icons: each module object's object-list icon
};

// The usage text printed by --help and after a command-line error.
String UsageText();
// Reads the command line (argv[0] excluded). Errors name the offending argument, e.g.
// "--lod: expected a number above 0 (got \"x\")".
Result<FrontEndOptions> ParseArguments(const std::vector<String>& args);
} // namespace host::app
