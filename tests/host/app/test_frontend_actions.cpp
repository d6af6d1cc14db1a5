// The front end's document options as a user runs them: preferences for the run, menu commands on the
// scene's selection (honouring their enabling state), undo, button presses after the build, and saving
// the document; the shipped groups scene grouped and ungrouped again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frontend.h"
#include "host/gui/keyboard.h"
#include "run_host.h"
#include "support/float_tiff.h"
#include "support/png_decode.h"

namespace fs = std::filesystem;
using namespace host::app;
using host_app_test::ReadText;
using host_app_test::RunHost;
using host_app_test::RunResult;
using host_app_test::WriteText;

namespace
{
// Reference scene for most runs; every test that uses it reads this copy unchanged, and the one
// that needs a variant writes its own edited copy into its work folder.
const fs::path GROUPS_SCENE = fs::path(OGX_SOURCE_DIR) / "scenes" / "groups.json";
// Height map file name for the scene's terrain, following the pattern "Terrain_" + object name +
// "_Heights.tif" that the curve test also uses for its terrain "T".
const char* HEIGHT_MAP = "Terrain_Grouped Terrain_Heights.tif";

// Gives each test a fresh folder under the system temp directory. Leftovers from an earlier run
// are removed first, so existence checks on output files cannot pass on stale files.
fs::path WorkDir(const std::string& name)
{
  const fs::path dir = fs::temp_directory_path() / ("ogx_frontend_actions_" + name);
  std::error_code ec;
  // The error_code overload keeps a missing folder from throwing on a first run, while
  // create_directories still throws if the folder cannot be made.
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

// ogx-host on the groups scene, writing only the maps into work/out plus the extra arguments.
RunResult RunGroups(const fs::path& work, const std::vector<std::string>& extra, const char* out = "out")
{
  // The scene path comes first and the extra arguments after the fixed ones, so the actions in
  // extra keep the order they are given in, which the order tests depend on.
  std::vector<std::string> args = {GROUPS_SCENE.string(), "--out", (work / out).string(), "--maps-only"};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunHost(args, work);
}

Bool Contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}
} // namespace

// Checks that each --run, --undo and --press becomes one action in command-line order, while
// --pref and --save are collected separately and are not actions.
TEST(FrontEndArgumentsTest, DocumentOptionsKeepTheirOrder)
{
  const Result<FrontEndOptions> r =
    ParseArguments({"s.json", "--out", "o", "--run", "Group Operators", "--undo", "--run=1056090", "--press",
                    "Base:Export...", "--press", "a:b:1091", "--pref", "Maximum Resolution=2000", "--pref=10010=0.1",
                    "--save", "saved.json"});
  ASSERT_TRUE(r.IsOk()) << r.GetError().GetText();
  const FrontEndOptions& o = r.GetValue();
  // Five actions: two runs, one undo and two presses; the two --pref settings and the --save do
  // not count.
  ASSERT_EQ(o.actions.size(), 5u);
  EXPECT_EQ(o.actions[0].kind, DocumentAction::KIND::RUN);
  EXPECT_EQ(o.actions[0].command, "Group Operators");
  EXPECT_EQ(o.actions[1].kind, DocumentAction::KIND::UNDO);
  // A numeric command is kept as its text at parse time; matching it against the module's commands
  // happens only when the run executes.
  EXPECT_EQ(o.actions[2].command, "1056090");
  EXPECT_EQ(o.actions[3].kind, DocumentAction::KIND::PRESS);
  EXPECT_EQ(o.actions[3].press.object, "Base");
  EXPECT_EQ(o.actions[3].press.button, "Export...");
  EXPECT_EQ(o.actions[4].kind, DocumentAction::KIND::PRESS);
  EXPECT_EQ(o.actions[4].press.object, "a:b") << "the last colon separates the button";
  EXPECT_EQ(o.actions[4].press.button, "1091");
  ASSERT_EQ(o.preferences.size(), 2u);
  // Both the "--pref KEY=VALUE" form and the "--pref=KEY=VALUE" form split at the first '=' into
  // key and value.
  EXPECT_EQ(o.preferences[0].key, "Maximum Resolution");
  EXPECT_EQ(o.preferences[0].value, "2000");
  EXPECT_EQ(o.preferences[1].key, "10010");
  EXPECT_EQ(o.preferences[1].value, "0.1");
  EXPECT_EQ(o.save, Url(String("saved.json")));

  struct Case
  {
    std::vector<String> args;
    const char* error;
  };
  // Each malformed option must fail with exactly this message. An empty object or an empty button
  // part of --press is rejected in the same way as a missing colon.
  const std::vector<Case> cases = {
    {{"s.json", "--out", "o", "--run="}, "--run: the command is empty"},
    {{"s.json", "--out", "o", "--undo=2"}, "--undo: takes no value"},
    {{"s.json", "--out", "o", "--press", "Base"}, "--press: expected OBJECT:BUTTON (got \"Base\")"},
    {{"s.json", "--out", "o", "--press", "Base:"}, "--press: expected OBJECT:BUTTON (got \"Base:\")"},
    {{"s.json", "--out", "o", "--pref", "=3"}, "--pref: expected KEY=VALUE (got \"=3\")"},
    {{"s.json", "--out", "o", "--pref", "1000"}, "--pref: expected KEY=VALUE (got \"1000\")"},
    {{"s.json", "--out", "o", "--save="}, "--save: the file name is empty"},
    {{"--list-types", "--run", "Group Operators"},
     "--list-types: works on no document; give no --pref, --run, --undo, --press, --icons or --save with it"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.error);
    const Result<FrontEndOptions> bad = ParseArguments(c.args);
    ASSERT_TRUE(bad.IsError());
    EXPECT_EQ(bad.GetError().GetText(), c.error);
  }
}

// Builds the scene three ways (plain, grouped then ungrouped, grouped and saved, grouped and
// undone) and compares height maps and saved documents against the plain run.
TEST(FrontEndActionsTest, GroupingThenUngroupingLeavesTheTerrainIdentical)
{
  const fs::path work = WorkDir("regroup");
  // The plain run writes both its maps and its saved document; both serve as the baselines below.
  const RunResult plain = RunGroups(work, {"--save", (work / "plain.json").string()}, "plain");
  ASSERT_EQ(plain.exit, 0) << plain.out << plain.err;

  // The scene selects the two operators of the inner group; the new group is selected afterwards, so the
  // ungroup takes it apart again.
  const RunResult regrouped = RunGroups(work, {"--run", "Group Operators", "--run", "ungroup operators"}, "regrouped");
  ASSERT_EQ(regrouped.exit, 0) << regrouped.out << regrouped.err;
  EXPECT_TRUE(Contains(regrouped.out, "Ran \"Group Operators\"\nRan \"ungroup operators\"\n")) << regrouped.out;
  ogx_test::FloatTiff a, b;
  ASSERT_TRUE(ogx_test::ReadFloatTiff(work / "plain" / HEIGHT_MAP, a));
  ASSERT_TRUE(ogx_test::ReadFloatTiff(work / "regrouped" / HEIGHT_MAP, b));
  // 257 is the scene's resolution 256 plus one, the same off-by-one seen in every width checked in
  // this file.
  EXPECT_EQ(a.width, 257u);
  // Bit-for-bit equal heights show that grouping and ungrouping again leave the evaluated terrain
  // unchanged.
  EXPECT_EQ(a.values, b.values);

  // Grouped and saved: the new group under "Detail" holds the two operators and is the active object.
  const RunResult grouped =
    RunGroups(work, {"--run", "Group Operators", "--save", (work / "grouped.json").string()}, "grouped");
  ASSERT_EQ(grouped.exit, 0) << grouped.err;
  EXPECT_TRUE(Contains(grouped.out, "Saved " + (work / "grouped.json").string())) << grouped.out;
  const std::string saved = ReadText(work / "grouped.json");
  // These text positions rely on the saved JSON listing objects in tree order, so the active flag
  // falls between the "Detail" group and "Ridges".
  const std::size_t detail = saved.find("\"Detail\"");
  const std::size_t active = saved.find("\"active\": true");
  const std::size_t ridges = saved.find("\"Ridges\"");
  ASSERT_NE(detail, std::string::npos);
  ASSERT_NE(active, std::string::npos) << saved;
  EXPECT_TRUE(detail < active && active < ridges) << saved;
  EXPECT_EQ(saved.find("\"selected\""), saved.rfind("\"selected\"")) << "only the group stays selected";

  // Undone in the same run, the saved document is the one nobody grouped.
  const RunResult undone =
    RunGroups(work, {"--run", "Group Operators", "--undo", "--save", (work / "undone.json").string()}, "undone");
  ASSERT_EQ(undone.exit, 0) << undone.err;
  // Undo restores the document so fully that the saved text matches the plain save byte for byte.
  EXPECT_EQ(ReadText(work / "undone.json"), ReadText(work / "plain.json"));
  fs::remove_all(work);
}

TEST(FrontEndActionsTest, WhatCannotBeDoneIsSaidAndTheRestStillRuns)
{
  // Exit code 1 means some actions could not be done but the run went on; exit code 2 (see the
  // unknown command below) means nothing was built.
  const fs::path work = WorkDir("notdone");
  // Two operators are selected, no group: ungrouping is disabled, as the menu would show it.
  const RunResult disabled = RunGroups(work, {"--run", "Ungroup Operators", "--undo"});
  EXPECT_EQ(disabled.exit, 1);
  EXPECT_TRUE(Contains(disabled.err, "ogx-host: --run \"Ungroup Operators\": the command is disabled for this "
                                     "selection; it was not run\n"))
    << disabled.err;
  // The undo fails because the disabled run was never recorded as a step.
  EXPECT_TRUE(Contains(disabled.err, "ogx-host: --undo: there is nothing to undo\n")) << disabled.err;
  EXPECT_TRUE(fs::exists(work / "out" / HEIGHT_MAP)) << "the terrain is still built";

  // A command the module does not have: nothing is done.
  const RunResult unknown = RunGroups(work, {"--run", "Regroup"}, "unknown");
  EXPECT_EQ(unknown.exit, 2);
  EXPECT_TRUE(Contains(unknown.err, "ogx-host: --run: no command \"Regroup\" (the commands: ")) << unknown.err;
  EXPECT_TRUE(Contains(unknown.err, "\"Group Operators\"")) << unknown.err;
  // An unknown command stops the run before the build, so no height map is written.
  EXPECT_FALSE(fs::exists(work / "unknown" / HEIGHT_MAP));

  // Buttons that are not there, and a save that cannot be written.
  const RunResult presses = RunGroups(
    work, {"--press", "Nobody:Export...", "--press", "Base:Fly", "--press", "Base:1001", "--save", "/nonexistent/x.json"},
    "presses");
  EXPECT_EQ(presses.exit, 1);
  EXPECT_TRUE(Contains(presses.err, "--press Nobody:Export...: the scene has no object \"Nobody\"")) << presses.err;
  EXPECT_TRUE(Contains(presses.err, "--press Base:Fly: \"Base\" has no button \"Fly\"")) << presses.err;
  EXPECT_TRUE(Contains(presses.err, "--press Base:1001: \"Base\": \"Opacity\" (1001) is no button")) << presses.err;
  EXPECT_TRUE(Contains(presses.err, "/nonexistent/x.json")) << presses.err;
  fs::remove_all(work);
}

// SplitQualifiers strips leading modifier names joined with '+', matching them without regard to
// case, and ORs their flags together. Text with nothing after the '+' ("Shift+"), or with no '+'
// at all ("Shiftless"), stays whole as the command with no qualifiers.
TEST(FrontEndArgumentsTest, CommandsMayNameTheKeysHeldWhileTheyRun)
{
  struct Case
  {
    const char* text;
    const char* command;
    Int32 qualifiers;
  };
  const Case cases[] = {
    {"Decrease Resolution", "Decrease Resolution", QUALIFIER_NONE},
    {"Shift+Decrease Resolution", "Decrease Resolution", QUALIFIER_SHIFT},
    {"shift+1056091", "1056091", QUALIFIER_SHIFT},
    {"Ctrl+SHIFT+Next Blend Mode", "Next Blend Mode", QUALIFIER_SHIFT | QUALIFIER_CTRL},
    {"Shift+", "Shift+", QUALIFIER_NONE},
    {"Shiftless", "Shiftless", QUALIFIER_NONE},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const QualifiedCommand q = SplitQualifiers(c.text);
    EXPECT_EQ(q.command, c.command);
    EXPECT_EQ(q.qualifiers, c.qualifiers);
  }
}

// The groups scene marks two operators as selected, and the resolution commands change their
// terrain object.
TEST(FrontEndActionsTest, CommandsWorkOnTheSelectionTheSceneMarks)
{
  const fs::path work = WorkDir("selection");
  // The selected operators' terrain object goes up by 250 without SHIFT, by 100 with it.
  const RunResult raised = RunGroups(work, {"--run", "Increase Resolution"});
  ASSERT_EQ(raised.exit, 0) << raised.err;
  ogx_test::FloatTiff map;
  ASSERT_TRUE(ogx_test::ReadFloatTiff(work / "out" / HEIGHT_MAP, map));
  // 256 + 250 = 506, so the map is 507 wide.
  EXPECT_EQ(map.width, 507u);
  // SHIFT is held for the one command that names it, then let go.
  const RunResult fine =
    RunGroups(work, {"--run", "Shift+Increase Resolution", "--run", "Increase Resolution"}, "fine");
  ASSERT_EQ(fine.exit, 0) << fine.err;
  EXPECT_TRUE(Contains(fine.out, "Ran \"Shift+Increase Resolution\"\n")) << fine.out;
  ASSERT_TRUE(ogx_test::ReadFloatTiff(work / "fine" / HEIGHT_MAP, map));
  // The SHIFT step first gives 256 + 100 = 356; the plain step that follows gives 356 + 250 = 606,
  // so the width is 607. This shows that SHIFT is released after its one command.
  EXPECT_EQ(map.width, 607u);
  // 256 - 250 would go below 100: only the fine step lowers it.
  const RunResult lowered =
    RunGroups(work, {"--run", "Decrease Resolution", "--run", "shift+decrease resolution"}, "lowered");
  ASSERT_EQ(lowered.exit, 0) << lowered.err;
  ASSERT_TRUE(ogx_test::ReadFloatTiff(work / "lowered" / HEIGHT_MAP, map));
  // The coarse decrease would give 256 - 250 = 6, which is below 100, so it leaves 256 in place;
  // the fine step then gives 156, so the width is 157.
  EXPECT_EQ(map.width, 157u);

  // A scene that marks the inner group active: ungrouping takes that one apart.
  std::string scene = ReadText(GROUPS_SCENE);
  const std::string detail = "\"name\": \"Detail\",";
  ASSERT_TRUE(Contains(scene, detail));
  // Inserts the active flag right after the first occurrence of Detail's name, which keeps the
  // JSON valid because a comma already followed the name.
  scene.replace(scene.find(detail), detail.size(), detail + " \"active\": true,");
  WriteText(work / "active.json", scene);
  // RunHost is called directly because RunGroups always loads the unedited scene.
  const RunResult ungrouped = RunHost({(work / "active.json").string(), "--out", (work / "active").string(),
                                       "--maps-only", "--run", "Ungroup Operators", "--save",
                                       (work / "ungrouped.json").string()},
                                      work);
  ASSERT_EQ(ungrouped.exit, 0) << ungrouped.err;
  const std::string saved = ReadText(work / "ungrouped.json");
  // Ungrouping removes the "Detail" group object but keeps its child "Grain" in the document.
  EXPECT_FALSE(Contains(saved, "\"Detail\"")) << saved;
  EXPECT_TRUE(Contains(saved, "\"Grain\"")) << saved;
  fs::remove_all(work);
}

TEST(FrontEndActionsTest, PressingAnOperatorsExportWritesItsMapIntoTheOutputFolder)
{
  const fs::path work = WorkDir("press");
  // The first press names the export button by its label and the second by a numeric id; both
  // write into the --out folder.
  const RunResult r = RunGroups(work, {"--press", "Base:Export...", "--press", "Landscape:1091"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  for (const char* name : {"Base_Heights.tif", "Landscape_Heights.tif"})
  {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Contains(r.out, "Wrote " + (work / "out" / name).string())) << r.out;
    // Another reader opens it: one float per cell, normalised to 0..1.
    ogx_test::FloatTiff map;
    ASSERT_TRUE(ogx_test::ReadFloatTiff(work / "out" / name, map));
    EXPECT_EQ(map.width, 257u);
    EXPECT_EQ(map.height, 257u);
    // The exported map is normalised, so its lowest cell is exactly 0 and its highest exactly 1.
    EXPECT_EQ(*std::min_element(map.values.begin(), map.values.end()), 0.0f);
    EXPECT_EQ(*std::max_element(map.values.begin(), map.values.end()), 1.0f);
  }
  fs::remove_all(work);
}

TEST(FrontEndActionsTest, AGroupsAddOperatorEntriesArePressedByTheirLabels)
{
  const fs::path work = WorkDir("addoperator");
  // Detail and Landscape are groups, and their add-operator buttons are pressed by the label of
  // the operator they add.
  const RunResult r = RunGroups(work, {"--press", "Detail:Blur", "--press", "Landscape:Noise", "--save",
                                       (work / "added.json").string()});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  // An add-operator press reports that it wrote no file, which sets it apart from an export press.
  EXPECT_TRUE(Contains(r.out, "Pressed Noise on \"Landscape\" (no file was written)\n")) << r.out;
  // Each new operator is its group's last child: the blur after Grain inside Detail, the noise after
  // Detail inside Landscape.
  const std::string saved = ReadText(work / "added.json");
  const std::size_t grain = saved.find("\"Grain\"");
  // Blur is found by its first type occurrence, and noise by its last, because the scene already
  // holds noise operators earlier in the text.
  const std::size_t blur = saved.find("\"type\": 1054618");
  const std::size_t noise = saved.rfind("\"type\": 1054566");
  ASSERT_NE(grain, std::string::npos) << saved;
  ASSERT_NE(blur, std::string::npos) << saved;
  EXPECT_TRUE(grain < blur && blur < noise) << saved;
  // The first noise type found after Grain is also the last one in the text, so exactly one noise
  // operator follows Grain: the added one.
  EXPECT_EQ(noise, saved.find("\"type\": 1054566", grain)) << "one new noise operator, after the blur";
  fs::remove_all(work);
}

TEST(FrontEndActionsTest, PressesRunInOrderWithCommandsAndUndoBeforeTheBuildExportsAfterIt)
{
  const fs::path work = WorkDir("pressorder");
  // An add-operator press is a step of its own that the undo after it takes back.
  const RunResult undone = RunGroups(work, {"--press", "Landscape:Noise", "--undo", "--save", (work / "undone.json").string()},
                                     "undone");
  ASSERT_EQ(undone.exit, 0) << undone.out << undone.err;
  EXPECT_TRUE(Contains(undone.out, "Pressed Noise on \"Landscape\" (no file was written)\nUndid the last step\n"))
    << undone.out;
  const std::string kept = ReadText(work / "undone.json");
  std::size_t noises = 0;
  // Counts every occurrence of the noise type by searching again from one past each hit.
  for (std::size_t at = kept.find("\"type\": 1054566"); at != std::string::npos; at = kept.find("\"type\": 1054566", at + 1))
    ++noises;
  EXPECT_EQ(noises, 3u) << "the scene's three noise operators, and no added one";
  // A run with no actions gives the baseline terrain for the comparison at the end.
  const RunResult plain = RunGroups(work, {}, "plain");
  ASSERT_EQ(plain.exit, 0) << plain.err;

  // The operator a press adds is named after its type and built in the same run, so that its own export,
  // given after it, writes the map the build made; the same for the group a command makes.
  const RunResult added = RunGroups(
    work, {"--press", "Noise:Export...", "--press", "Landscape:Noise", "--run", "Group Operators", "--press",
           "Group:1091", "--save", (work / "added.json").string()},
    "added");
  ASSERT_EQ(added.exit, 0) << added.out << added.err;
  for (const char* name : {"Noise_Heights.tif", "Group_Heights.tif"})
  {
    SCOPED_TRACE(name);
    ogx_test::FloatTiff map;
    ASSERT_TRUE(ogx_test::ReadFloatTiff(work / "added" / name, map));
    EXPECT_EQ(map.width, 257u);
  }
  const std::string saved = ReadText(work / "added.json");
  EXPECT_TRUE(Contains(saved, "\"name\": \"Noise\"")) << saved;
  EXPECT_TRUE(Contains(saved, "\"name\": \"Group\"")) << saved;
  ogx_test::FloatTiff before, after;
  ASSERT_TRUE(ogx_test::ReadFloatTiff(work / "plain" / HEIGHT_MAP, before));
  ASSERT_TRUE(ogx_test::ReadFloatTiff(work / "added" / HEIGHT_MAP, after));
  // The added noise operator is part of this run's terrain, so the heights differ from the plain
  // run.
  EXPECT_NE(before.values, after.values) << "the added noise is part of this run's terrain";
  fs::remove_all(work);
}

TEST(FrontEndActionsTest, ACurvePresetAppliedByItsButtonShapesTheSameRunsTerrain)
{
  const fs::path work = WorkDir("preset");
  // A minimal 32 by 32 terrain with one noise operator and one curve operator whose "Preset"
  // parameter is set but not yet applied.
  WriteText(work / "curve.json", R"({"format": "ogx-scene", "version": 2, "objects": [
    {"type": "oterrain", "name": "T", "level": 1, "params": {"Resolution X": 32, "Resolution Z": 32}, "children": [
      {"type": "onoiseoperator", "name": "N", "level": 1, "params": {"Seed": 5}},
      {"type": "ocurveoperator", "name": "Curve", "level": 1, "params": {"Preset": "Terrace 1"}}]}]})");
  const auto run = [&](const std::vector<std::string>& args, const char* out) {
    std::vector<std::string> all = {(work / "curve.json").string(), "--out", (work / out).string(), "--maps-only"};
    all.insert(all.end(), args.begin(), args.end());
    return RunHost(all, work);
  };
  // Three builds: pressing Apply Preset and saving, reloading that save with no actions, and the
  // original scene with no actions.
  const RunResult pressed = run({"--press", "Curve:Apply Preset", "--save", (work / "applied.json").string()}, "pressed");
  ASSERT_EQ(pressed.exit, 0) << pressed.err;
  const RunResult reread = RunHost({(work / "applied.json").string(), "--out", (work / "reread").string(), "--maps-only"},
                                   work);
  ASSERT_EQ(reread.exit, 0) << reread.err;
  const RunResult unpressed = run({}, "unpressed");
  ASSERT_EQ(unpressed.exit, 0) << unpressed.err;
  ogx_test::FloatTiff a, b, c;
  ASSERT_TRUE(ogx_test::ReadFloatTiff(work / "pressed" / "Terrain_T_Heights.tif", a));
  ASSERT_TRUE(ogx_test::ReadFloatTiff(work / "reread" / "Terrain_T_Heights.tif", b));
  ASSERT_TRUE(ogx_test::ReadFloatTiff(work / "unpressed" / "Terrain_T_Heights.tif", c));
  // Equal maps show that the preset applied by the press already shaped this run's build, not only
  // the saved document.
  EXPECT_EQ(a.values, b.values) << "one run shows the preset";
  EXPECT_NE(a.values, c.values);
  fs::remove_all(work);
}

TEST(FrontEndActionsTest, TheResolutionCapAndAStrayTextPositionAreSaid)
{
  const fs::path work = WorkDir("capsaid");
  // A cap below the scene's 256 lowers each axis as the document loads, and each axis gives its
  // own warning.
  const RunResult loaded = RunGroups(work, {"--pref", "Maximum Resolution=200"}, "loaded");
  ASSERT_EQ(loaded.exit, 0) << loaded.err;
  for (const char* axis : {"X", "Z"})
    EXPECT_TRUE(Contains(loaded.err, "ogx-host: warning: " + GROUPS_SCENE.string() + ": objects[0].params.Resolution " +
                                       axis + ": 256 became 200 as the document loaded (lowered to the Maximum "
                                              "Resolution preference)\n"))
      << loaded.err;

  // Here the cap is met only during the build at level of detail 2, so the warning is about the
  // build, not the load.
  const RunResult detailed = RunGroups(work, {"--pref", "Maximum Resolution=300", "--lod", "2"}, "detailed");
  ASSERT_EQ(detailed.exit, 0) << detailed.err;
  EXPECT_TRUE(Contains(detailed.err, "ogx-host: warning: Terrain \"Grouped Terrain\": Resolution X 256 at the level of "
                                     "detail 2 is built at 300 (the Maximum Resolution preference)\n"))
    << detailed.err;
  const RunResult quiet = RunGroups(work, {}, "quiet");
  EXPECT_FALSE(Contains(quiet.err, "warning")) << quiet.err;

  // A Text Position outside 0 to 1 is accepted with a warning and exit code 0, unlike the
  // malformed preference values below, which stop the run with exit code 2.
  const RunResult stray = RunGroups(work, {"--pref", "Text Position=5"}, "stray");
  ASSERT_EQ(stray.exit, 0) << stray.err;
  EXPECT_TRUE(Contains(stray.err, "ogx-host: warning: --pref Text Position: 5 lies outside 0 to 1 (a fraction of the "
                                  "view height): the HUD line is placed outside the view\n"))
    << stray.err;
  fs::remove_all(work);
}

TEST(FrontEndActionsTest, IconsShowEachGeneratorsBlendModeUnlessSwitchedOff)
{
  const fs::path work = WorkDir("icons");
  // Base blends Normal, Ridges Add and Grain Subtract; all three are noise operators.
  const RunResult shown = RunGroups(work, {"--icons"}, "shown");
  ASSERT_EQ(shown.exit, 0) << shown.out << shown.err;
  EXPECT_TRUE(Contains(shown.out, "Wrote " + (work / "shown" / "Grain_icon.png").string() + " (the icon of \"Grain\")"))
    << shown.out;
  const auto icon = [&](const char* run, const char* name) {
    return ogx_test::DecodePng(ReadText(work / run / (std::string(name) + "_icon.png")));
  };
  // The pixels of the square [x0, x1) x [y0, y1).
  const auto part = [](const RgbaImage& image, Int32 x0, Int32 y0, Int32 x1, Int32 y1) {
    std::vector<UChar> out;
    for (Int32 y = y0; y < y1; ++y)
      for (Int32 x = x0; x < x1; ++x)
        for (Int32 c = 0; c < 4; ++c)
          out.push_back(image.pixels[static_cast<std::size_t>((y * image.width + x) * 4 + c)]);
    return out;
  };
  const RgbaImage base = icon("shown", "Base");
  const RgbaImage grain = icon("shown", "Grain");
  ASSERT_EQ(base.width, 64);
  ASSERT_EQ(grain.height, 64);
  // In the 64-pixel icons, the top-left 32 by 32 quadrant is the same for two noise operators,
  // while the bottom-right quadrant differs with the blend mode.
  EXPECT_EQ(part(base, 0, 0, 32, 32), part(grain, 0, 0, 32, 32)) << "the noise operator's own icon";
  EXPECT_NE(part(base, 32, 32, 64, 64), part(grain, 32, 32, 64, 64)) << "Normal and Subtract differ";
  for (const char* other : {"Grouped Terrain", "Landscape", "Detail", "Ridges"})
    EXPECT_TRUE(fs::exists(work / "shown" / (std::string(other) + "_icon.png"))) << other;

  // Next Blend Mode takes Ridges from Add to Subtract: its icon is then Grain's was.
  const RunResult stepped = RunGroups(work, {"--run", "Next Blend Mode", "--icons"}, "stepped");
  ASSERT_EQ(stepped.exit, 0) << stepped.err;
  // One step of Next Blend Mode takes Ridges from Add to Subtract, so its whole icon matches
  // Grain's Subtract icon from the first run.
  EXPECT_EQ(icon("stepped", "Ridges").pixels, grain.pixels);

  // Switched off in the preferences, every noise operator shows the plain noise icon.
  const RunResult plain = RunGroups(work, {"--pref", "Show Blend Mode Icons=false", "--icons"}, "plain");
  ASSERT_EQ(plain.exit, 0) << plain.err;
  // With the blend mode icons switched off, noise operators with different modes get the same
  // icon, and that icon differs from the blend mode version.
  EXPECT_EQ(icon("plain", "Base").pixels, icon("plain", "Grain").pixels);
  EXPECT_NE(icon("plain", "Base").pixels, base.pixels);
  fs::remove_all(work);
}

TEST(FrontEndActionsTest, ThePreferencesPagesButtonLoadsThePalette)
{
  const fs::path work = WorkDir("palette");
  // The preferences page "Orogenix" takes presses just as objects do, by label or by numeric id.
  const RunResult r = RunGroups(work, {"--press", "Orogenix:Load Palette", "--press", "Orogenix:20001"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  // The palette is looked up in the res folder next to the module, which for the default module is
  // the host executable's folder.
  const std::string palette = (fs::path(OGX_HOST_EXE).parent_path() / "res" / "orogenix_palette.l4d").string();
  EXPECT_TRUE(Contains(r.out, "Loaded " + palette + " into the interface (--press Orogenix:Load Palette)\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Loaded " + palette + " into the interface (--press Orogenix:20001)\n")) << r.out;

  // A module installed without its palette: the host cannot load it, and the run says so.
  const fs::path module = work / "module";
  fs::create_directories(module);
  // Copies the module and its resources into the work folder, then removes only the palette, so
  // the failure comes from the missing palette alone.
  fs::copy(fs::path(OGX_HOST_EXE).parent_path() / "orogenix.so", module / "orogenix.so");
  fs::copy(fs::path(OGX_HOST_EXE).parent_path() / "res", module / "res", fs::copy_options::recursive);
  fs::remove(module / "res" / "orogenix_palette.l4d");
  const RunResult missing =
    RunGroups(work, {"--module", (module / "orogenix.so").string(), "--press", "Orogenix:Load Palette"}, "missing");
  EXPECT_EQ(missing.exit, 1) << missing.out << missing.err;
  EXPECT_TRUE(Contains(missing.err, "--press Orogenix:Load Palette: the host could not load " +
                                      (module / "res" / "orogenix_palette.l4d").string()))
    << missing.err;

  // A name that is neither an object nor a page.
  const RunResult nobody = RunGroups(work, {"--press", "Settings:Load Palette"}, "nobody");
  // A press whose name matches no scene object and no preferences page fails with exit code 1,
  // after both places have been searched.
  EXPECT_EQ(nobody.exit, 1);
  EXPECT_TRUE(Contains(nobody.err, "--press Settings:Load Palette: the scene has no object \"Settings\" and no "
                                   "preferences page has that name"))
    << nobody.err;
  fs::remove_all(work);
}

TEST(FrontEndActionsTest, PreferencesForTheRun)
{
  const fs::path work = WorkDir("prefs");
  // The cap comes down below the scene's 256: the terrain is clamped to it when the scene is read.
  const RunResult capped = RunGroups(work, {"--pref", "Maximum Resolution=200", "--pref", "10010=0.2"});
  ASSERT_EQ(capped.exit, 0) << capped.err;
  ogx_test::FloatTiff map;
  ASSERT_TRUE(ogx_test::ReadFloatTiff(work / "out" / HEIGHT_MAP, map));
  // The cap of 200 is applied when the scene loads, so the map is 201 wide.
  EXPECT_EQ(map.width, 201u);

  struct Case
  {
    const char* setting;
    const char* error;
  };
  // Each value must fit the kind of its key (a whole number, a true or false, or a cycle's label),
  // and unknown keys are rejected. Each of these cases ends the run with exit code 2.
  const Case cases[] = {
    {"Maximum Resolution=big", "--pref Maximum Resolution: expected a whole number (got \"big\")"},
    {"1001=maybe", "--pref 1001: expected true or false (got \"maybe\")"},
    {"Blend Mode of New Generators=Sideways",
     "--pref Blend Mode of New Generators: expected a whole number or one of \"Normal\", \"Add\""},
    {"Colour=red", "--pref Colour: no preferences page has this key"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.setting);
    const RunResult r = RunGroups(work, {"--pref", c.setting}, "bad");
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(Contains(r.err, std::string("ogx-host: ") + c.error)) << r.err;
  }
  // A label names a cycle's value.
  EXPECT_EQ(RunGroups(work, {"--pref", "Blend Mode of New Generators=Subtract"}, "label").exit, 0);

  // Every key of the page by the name the README gives it; the HUD items switched show in the HUD line.
  const RunResult all = RunGroups(
    work, {"--pref", "Maximum Resolution=3000", "--pref", "Blend Mode of New Generators=Normal", "--pref",
           "Show Blend Mode Icons=false", "--pref", "Show HUD=true", "--pref", "Text Position=0.1", "--pref",
           "Name=false", "--pref", "Points=true", "--pref", "Polygons=false", "--pref", "Height Minimum=true", "--pref",
           "Height Range=false", "--pref", "Output Minimum=true", "--pref", "Output Range=false", "--pref",
           "Memory=false"},
    "all");
  ASSERT_EQ(all.exit, 0) << all.err;
  EXPECT_TRUE(Contains(all.out, "HUD: Points: 66049 | Height min: ")) << all.out;
  EXPECT_FALSE(Contains(all.out, "Memory")) << all.out;
  fs::remove_all(work);
}
