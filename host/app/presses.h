// Pressing parameter buttons as a user of the host does (--press, and the export buttons the front end
// presses itself), and writing the icons the host's object list shows (--icons).
//
// A press answers the save dialog with a file in a fresh scratch folder, then moves the file the object
// wrote into the output folder under the name the object proposed, made safe by the one rule for output
// names; nothing is moved when the object showed a failure.
#pragma once

#include <optional>
#include <vector>

#include "docactions.h"
#include "outputs.h"
#include "terminal.h"

class BaseDocument;
class BaseList2D;
class BaseObject;

namespace host::app
{
// What pressing a button did.
struct PressResult
{
  Bool answered = true;             // the object's answer to the press
  std::vector<String> said;         // the message dialogs it showed
  std::vector<String> problems;     // what went wrong on the front end's side
  std::vector<Url> written;         // the files it saved, now in the output folder
  Bool Succeeded() const { return answered && said.empty() && problems.empty(); }
};

// Presses button on op; a file it saves lands in out.
PressResult Press(OutputFolder& out, BaseList2D* op, Int32 button);

// Whether the press is of a map export button (the Export... of the terrain object or of an operator,
// by that label or its id 1091 or 10091), which needs the grids the build makes. Told from the press
// alone, so that it may name an object that an earlier press or command makes.
Bool IsMapExportPress(const ButtonPress& press);

// --press: the named object's button (or, when the scene has no object of that name, the button of the
// preferences page of that name); a layout or palette it asks the host to load is shown. The error
// says what went wrong, the object's messages included.
Result<void> PressButton(BaseDocument* doc, const ButtonPress& press, OutputFolder& out, Terminal& terminal);

// The icon the object list shows for op (DIR/<name>_icon.png): the host asks the object for a composed
// icon first and shows the icon registered for its type when it has none. Nothing for a type without
// an icon (the host's own objects); the file written otherwise.
Result<std::optional<Url>> WriteIcon(OutputFolder& out, BaseObject* op);
// --icons: the object-list icon of every object from op on (hierarchy order) whose type has one; what
// could not be written is added to notDone.
void WriteIcons(BaseObject* op, OutputFolder& out, Terminal& terminal, std::vector<String>& notDone);
} // namespace host::app
