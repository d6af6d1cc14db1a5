// The front end's inspection commands, which look at the module rather than build a scene:
// `--list-types` and `--describe TYPE` list what a scene may hold and write, from the registered plug-ins
// and their descriptions; `--about` shows the texts of the module's About dialog (`--about click` or
// `--about shift+click` then clicks its logo and shows what the dialog did); `--help-page TYPE [PARAM]`
// asks the module's help callback for the page of a type (and parameter), which the module opens in the
// web browser through the host's Python. Each answers the run's exit code.
#pragma once

#include <optional>

#include "terminal.h"

namespace host::app
{
Int32 ListTypes();
// type: an id or the name a scene file writes (such as oterrain).
Int32 Describe(const String& type, Terminal& terminal);
// click: the qualifier keys held while the logo is clicked, when it is clicked.
Int32 ShowAbout(std::optional<Int32> click, Terminal& terminal);
Int32 OpenHelpPage(const String& type, const String& property, Terminal& terminal);
} // namespace host::app
