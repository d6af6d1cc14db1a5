// The module's descriptions as scene files and the front end use them, with the module loaded in this
// process: every parameter and button of every registered type goes by one name that finds it, the
// names that worked before the erosion parameters were grouped by method still work, and the ranges
// refuse what cannot be built while taking every value the module itself writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "docactions.h"
#include "host/app/moduleloader.h"
#include "host/core/log.h"
#include "host/gui/icons.h"
#include "host/gui/keyboard.h"
#include "host/scene/description.h"
#include "host/scene/hierarchy.h"
#include "host/scene/messages.h"
#include "host/scene/plugins.h"
#include "host/scene/scene.h"
#include "host/scene/scenefile.h"
#include "host/scene/sceneparams.h"

namespace
{
// The plugin id checked in SetUp and described later, the world-container and preferences-page id,
// the cap parameter inside that container, and the two command ids run through ExecuteCommand.
constexpr Int32 TERRAIN_OBJECT_TYPE = 1054563;
constexpr Int32 OGX_PREFERENCES = 1055624;
constexpr Int32 PREF_MAX_RESOLUTION = 1000;
constexpr Int32 INCREASE_RESOLUTION = 1056090;
constexpr Int32 DECREASE_RESOLUTION = 1056091;

// Each test loads the module in SetUp. TearDown releases it and then clears the host's scene, log,
// description and icon state, so the next test's load starts from nothing.
class ModuleDescriptionsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A failed load stops SetUp with the loader's message, and gtest then skips the test body.
    Result<std::unique_ptr<host::LoadedModule>> module = host::LoadedModule::Load(Url(String(OGX_MODULE_FILE)));
    ASSERT_TRUE(module.IsOk()) << module.GetError().GetText();
    _module = std::move(module.GetValue());
    // Loading must have registered the terrain type, which the tests below describe and build.
    ASSERT_NE(host::FindPlugin(TERRAIN_OBJECT_TYPE), nullptr);
  }
  void TearDown() override
  {
    _module.reset();
    host::ResetSceneState();
    host::ResetLogs();
    host::ResetDescriptions();
    host::ResetIcons();
  }

  // Keeps only objects, tags and shaders, the plugin kinds that Scene can place as a node. Other
  // kinds are left out.
  static std::vector<const host::PluginEntry*> NodeTypes()
  {
    std::vector<const host::PluginEntry*> types;
    for (const host::PluginEntry* e : host::GetPlugins())
      if (e->type == PLUGINTYPE::OBJECT || e->type == PLUGINTYPE::TAG || e->type == PLUGINTYPE::SHADER)
        types.push_back(e);
    return types;
  }

  // A version 2 scene of one node of the type with these params (a shader in a material).
  static String Scene(const String& type, const String& params, PLUGINTYPE kind = PLUGINTYPE::OBJECT)
  {
    // Looks the type up by its description name to write its disk level. An unknown name gives no
    // entry and level 1. For example, Scene("oterrain", "{}") gives one object {"type":
    // "oterrain", "level": <its diskLevel>, "params": {}}. A shader instead goes into the shaders
    // list of one material, with the objects left empty.
    const host::PluginEntry* e = host::FindPlugin(TypeId(type));
    const String node = R"({"type": ")" + type + R"(", "level": )" + String::IntToString(e ? e->diskLevel : 1) +
                        R"(, "params": )" + params + "}";
    if (kind == PLUGINTYPE::SHADER)
      return R"({"format": "ogx-scene", "version": 2, "objects": [], "materials": [{"type": 5702, "shaders": [)" +
             node + "]}]}";
    return R"({"format": "ogx-scene", "version": 2, "objects": [)" + node + "]}";
  }
  // Linear scan of the registered plugins. It returns the first whose description matches, or 0
  // when none does.
  static Int32 TypeId(const String& description)
  {
    for (const host::PluginEntry* e : host::GetPlugins())
      if (e->description == description)
        return e->id;
    return 0;
  }

  // Owns the loaded module for the length of one test. TearDown releases it before the global
  // resets.
  std::unique_ptr<host::LoadedModule> _module;
};

// The value written typed, for the parameter types a scene writes plainly; empty for the others.
String TypedValue(const GeData& v, Int32 dtype)
{
  // Bool, integer and float write the default from the described container, so the scene asks for
  // the value the type already starts with. For example, an Int32 default of 4 gives {"Int32": 4}.
  // Strings and vectors get fixed values. The empty result for other types makes the caller skip
  // the entry.
  switch (dtype)
  {
    case DTYPE_BOOL: return v.GetBool() ? R"({"Bool": true})" : R"({"Bool": false})";
    case DTYPE_LONG: return R"({"Int32": )" + String::IntToString(v.GetInt32()) + "}";
    case DTYPE_REAL: return R"({"Float": )" + host::FloatToSceneText(v.GetFloat()) + "}";
    case DTYPE_STRING: return R"({"String": "x"})";
    case DTYPE_VECTOR: return R"({"Vector": [1, 2, 3]})";
    default: return String();
  }
}
} // namespace

TEST_F(ModuleDescriptionsTest, EveryParameterAndButtonGoesByOneNameThatFindsIt)
{
  for (const host::PluginEntry* type : NodeTypes())
  {
    SCOPED_TRACE(type->description.GetStd());
    // DescribeNodeType also fills made with the type's default values, which the loop below reads
    // per id.
    BaseContainer made;
    Result<host::DescriptionPtr> described = host::DescribeNodeType(type->id, &made);
    ASSERT_TRUE(described.IsOk()) << described.GetError().GetText();
    const std::vector<host::NamedEntry> named = host::ListNamedEntries(*described.GetValue());
    std::set<String> names;
    // set::insert returns false for a name already seen, so every repeated name fails once.
    for (const host::NamedEntry& n : named)
      EXPECT_TRUE(names.insert(n.name).second) << "two entries go by \"" << n.name << "\"";

    // One node of the type, used only to look buttons up. It is freed after all its entries.
    BaseList2D* node = AllocPluginNode(type->id);
    ASSERT_NE(node, nullptr);
    for (const host::NamedEntry& n : named)
    {
      SCOPED_TRACE(n.name.GetStd());
      const Int32 id = n.entry->id.id;
      // A button has no stored value, so it is checked through FindButton, both by its shown name
      // and by its id as text.
      if (n.button)
      {
        // Pressed by the name shown or by the id.
        for (const String& key : {n.name, String::IntToString(id)})
        {
          const Result<Int32> found = host::app::FindButton(node, key);
          ASSERT_TRUE(found.IsOk()) << found.GetError().GetText();
          EXPECT_EQ(found.GetValue(), id);
        }
        continue;
      }
      // Written by the name shown, the value reaching the parameter.
      const GeData* value = made.GetDataPointer(id);
      // An id with no default reads as an empty GeData.
      const String typed = TypedValue(value ? *value : GeData(), n.entry->id.dtype);
      // OutsideRange yields a message only when the value is refused. Defaults a range refuses
      // cannot round-trip through a scene and are skipped here;
      // NoRangeRefusesAValueTheModuleWrites checks them on their own.
      if (typed.IsEmpty() || host::OutsideRange(*n.entry, value ? *value : GeData()))
        continue;
      Result<BaseDocument*> loaded =
        host::LoadDocumentFromText(Scene(type->description, "{\"" + n.name + "\": " + typed + "}", type->type), "scene.json");
      ASSERT_TRUE(loaded.IsOk()) << loaded.GetError().GetText();
      BaseDocument* doc = loaded.GetValue();
      // Matches Scene's layout: a shader is read back as the first shader of the first material,
      // and any other kind as the first object.
      const BaseList2D* read = type->type == PLUGINTYPE::SHADER
                                 ? static_cast<const BaseList2D*>(doc->GetFirstMaterial()->GetFirstShader())
                                 : doc->GetFirstObject();
      // Only that the loaded node holds a value at that id is checked, not what the value is.
      EXPECT_NE(read->GetDataInstance()->GetDataPointer(id), nullptr);
      BaseDocument::Free(doc);
    }
    host::FreeNode(node);
  }
}

TEST_F(ModuleDescriptionsTest, TheErosionMethodsGroupsKeepTheNamesThatWorkedBefore)
{
  struct Case
  {
    const char* key;
    Int32 id;
  };
  // Plain names, names with one or two group levels, and bare ids must all reach the same id. For
  // example, "Hydraulic Erosion/Iterations" and "Erosion/Hydraulic Erosion/Iterations" both give
  // 100061.
  const Case cases[] = {
    {"Method", 100000},         {"Erosion/Method", 100000},          {"Seed", 100040},
    {"Droplets", 100031},       {"Erosion/Talus", 100013},           {"100011", 100011},
    {"100061", 100061},         {"Thermal Weathering/Iterations", 100011},
    {"Hydraulic Erosion/Iterations", 100061}, {"Erosion/Hydraulic Erosion/Iterations", 100061},
    {"Droplets/Max Steps", 100038},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.key);
    // The case for id 100000 writes 3 and every other case writes 7. The check below picks the
    // expected number from the written text.
    const String value = c.id == 100000 ? String("3") : String("7");
    Result<BaseDocument*> loaded =
      host::LoadDocumentFromText(Scene("oerosionoperator", "{\"" + String(c.key) + "\": " + value + "}"), "scene.json");
    ASSERT_TRUE(loaded.IsOk()) << loaded.GetError().GetText();
    BaseDocument* doc = loaded.GetValue();
    EXPECT_EQ(doc->GetFirstObject()->GetDataInstance()->GetInt32(c.id), value == "3" ? 3 : 7);
    BaseDocument::Free(doc);
  }
  // A bare "Iterations" matches two groups. It is refused with both ids and their full names in
  // the error.
  Result<BaseDocument*> both =
    host::LoadDocumentFromText(Scene("oerosionoperator", R"({"Iterations": 7})"), "scene.json");
  ASSERT_TRUE(both.IsError());
  EXPECT_EQ(both.GetError().GetText(),
            "scene.json: objects[0].params.Iterations: oerosionoperator has more than one parameter \"Iterations\" "
            "(100011 \"Thermal Weathering/Iterations\", 100061 \"Hydraulic Erosion/Iterations\"): write the id or "
            "the group's name before it");
}

TEST_F(ModuleDescriptionsTest, RangesRefuseWhatCannotBeBuiltAndNameThePlace)
{
  struct Case
  {
    const char* type;
    const char* params;
    const char* error;   // after "scene.json: objects[0].params."; empty: loads
  };
  // Each error is matched as a prefix, so cases whose upper bound is not fixed in the text stop at
  // "(0 to ". "above 0" is an exclusive bound, so 1e-9 loads while 0 is refused.
  const Case cases[] = {
    {"oterrain", R"({"Size X": 0})", "Size X: value 0 is out of range (above 0)"},
    {"oterrain", R"({"Size Z": -1})", "Size Z: value -1 is out of range (above 0)"},
    {"oterrain", R"({"Size X": 1e-9, "Size Z": 1e9})", ""},
    {"oterrain", R"({"Resolution X": -5})", "Resolution X: value -5 is out of range (minimum 0)"},
    {"oterrain", R"({"Resolution X": 0, "Resolution Z": 2147483647})", ""},   // the cap applies at build time
    {"oquantizeoperator", R"({"Levels": 1})", "Levels: value 1 is out of range (minimum 2)"},
    {"oquantizeoperator", R"({"Levels": 2})", ""},
    {"obluroperator", R"({"Radius": -1})", "Radius: value -1 is out of range (0 to "},
    {"obluroperator", R"({"Radius": 0})", ""},
    {"obluroperator", R"({"Radius": 2147483647})", "Radius: value 2147483647 is out of range (0 to "},
    {"osharpenoperator", R"({"Size": 0})", "Size: value 0 is out of range (1 to "},
    {"osharpenoperator", R"({"Size": 2147483647})", "Size: value 2147483647 is out of range (1 to "},
    {"oerosionoperator", R"({"Thermal Weathering/Iterations": 0})",
     "Thermal Weathering/Iterations: value 0 is out of range (1 to "},
    {"oerosionoperator", R"({"Hydraulic Erosion/Iterations": 1000000000})",
     "Hydraulic Erosion/Iterations: value 1000000000 is out of range (0 to "},
    {"oerosionoperator", R"({"Droplets": 1000000000})", "Droplets: value 1000000000 is out of range (0 to "},
    {"oerosionoperator", R"({"Max Steps": 2147483647})", "Max Steps: value 2147483647 is out of range (0 to 3836)"},
    {"oerosionoperator", R"({"Hydraulic Erosion/Iterations": 0, "Droplets": 0, "Max Steps": 3836})", ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(String(c.type) + " " + c.params);
    Result<BaseDocument*> loaded = host::LoadDocumentFromText(Scene(c.type, c.params), "scene.json");
    // An empty error means the scene must load. The document is then freed and nothing else is
    // checked.
    if (String(c.error).IsEmpty())
    {
      ASSERT_TRUE(loaded.IsOk()) << loaded.GetError().GetText();
      BaseDocument* doc = loaded.GetValue();
      BaseDocument::Free(doc);
      continue;
    }
    ASSERT_TRUE(loaded.IsError());
    EXPECT_TRUE(loaded.GetError().GetText().starts_with("scene.json: objects[0].params." + String(c.error)))
      << loaded.GetError().GetText();
  }
}

// Every value a new object holds, and every resolution the module's own messages and commands write,
// lies inside the ranges: a document the module made always loads again with its values as parameters.
TEST_F(ModuleDescriptionsTest, NoRangeRefusesAValueTheModuleWrites)
{
  // First part: every default of every node type must lie inside its own range.
  for (const host::PluginEntry* type : NodeTypes())
  {
    SCOPED_TRACE(type->description.GetStd());
    BaseContainer made;
    Result<host::DescriptionPtr> described = host::DescribeNodeType(type->id, &made);
    ASSERT_TRUE(described.IsOk());
    for (const host::NamedEntry& n : host::ListNamedEntries(*described.GetValue()))
    {
      if (!n.button)
      {
        // value_or turns "in range" into an empty string, so a failure prints the refusal message
        // next to the entry's name.
        EXPECT_EQ(host::OutsideRange(*n.entry, made.GetData(n.entry->id.id)).value_or(String()), "") << n.name;
      }
    }
  }

  Result<host::DescriptionPtr> terrainDescription = host::DescribeNodeType(TERRAIN_OBJECT_TYPE);
  ASSERT_TRUE(terrainDescription.IsOk());
  // Checks ids 10002 and 10003 of the terrain against the terrain description's ranges. The label
  // says which step produced the values.
  const auto inRange = [&](BaseObject* terrain, const char* what) {
    for (const Int32 id : {10002, 10003})
      EXPECT_EQ(host::OutsideRange(*terrainDescription.GetValue()->FindEntry(id),
                                   terrain->GetDataInstance()->GetData(id)).value_or(String()),
                "")
        << what << ": " << terrain->GetDataInstance()->GetInt32(id);
  };
  // The preferences are changed in place. The cap is set back to 4000 at the end, so later tests
  // see the default again.
  BaseContainer* prefs = GetWorldContainerInstance()->GetContainerInstance(OGX_PREFERENCES);
  ASSERT_NE(prefs, nullptr);
  // The lowest cap the preferences page takes, and the default: loading lowers the resolution to it.
  Result<host::DescriptionPtr> page = host::app::DescribeNode(host::GetPrefsPage(OGX_PREFERENCES));
  ASSERT_TRUE(page.IsOk());
  // A missing minimum reads as -1, which the assertion below catches.
  const Int32 lowest = page.GetValue()->FindEntry(PREF_MAX_RESOLUTION)->attributes.GetInt32(DESC_MIN, -1);
  ASSERT_GE(lowest, 0);
  for (const Int32 cap : {lowest, 4000})
  {
    SCOPED_TRACE(cap);
    prefs->SetInt32(PREF_MAX_RESOLUTION, cap);
    // Resolution Z is 5000, above both caps, so loading must lower it. Size 500 is what the
    // hundredfold shrink below starts from.
    Result<BaseDocument*> loaded = host::LoadDocumentFromText(
      R"({"format": "ogx-scene", "version": 2, "objects": [{"type": "oterrain", "level": 1, "selected": true,
          "params": {"Size X": 500, "Size Z": 500, "Resolution X": 150, "Resolution Z": 5000}}]})",
      "scene.json");
    ASSERT_TRUE(loaded.IsOk()) << loaded.GetError().GetText();
    BaseDocument* doc = loaded.GetValue();
    BaseObject* terrain = doc->GetFirstObject();
    inRange(terrain, "lowered to the cap");
    // The resolution commands, each way, fine and coarse, until they are disabled.
    for (const Int32 command : {DECREASE_RESOLUTION, INCREASE_RESOLUTION})
      for (const Int32 keys : {QUALIFIER_NONE, QUALIFIER_SHIFT})
        for (Int i = 0; i < 50 && (host::GetCommandState(command, doc) & CMD_ENABLED) != 0; ++i)
        {
          // The qualifier is held only around one command and then reset, so no later call sees
          // Shift.
          host::SetQualifiers(keys);
          host::ExecuteCommand(command, doc);
          host::SetQualifiers(QUALIFIER_NONE);
          inRange(terrain, "after a resolution command");
        }
    // Keeping the cell density while the size shrinks a hundredfold rounds the resolution down to 0.
    BaseContainer& data = terrain->GetDataInstanceRef();
    // Resolution 50 is set and announced before the size changes from 500 to 5. Keeping the
    // density gives 50 × 5 / 500 = 0.5, rounded down to 0, which must still lie in range.
    data.SetBool(10005, true);
    data.SetInt32(10002, 50);
    const DescID resolution(10002);
    DescriptionPostSetValue changedResolution{&resolution};
    // Writing the container alone sends nothing. The terrain reacts here only to this post-set
    // message naming the changed id.
    terrain->Message(MSG_DESCRIPTION_POSTSETPARAMETER, &changedResolution);
    data.SetFloat(10000, 5.0);
    const DescID size(10000);
    DescriptionPostSetValue changedSize{&size};
    terrain->Message(MSG_DESCRIPTION_POSTSETPARAMETER, &changedSize);
    EXPECT_EQ(data.GetInt32(10002), 0);
    inRange(terrain, "kept density");
    BaseDocument::Free(doc);
  }
  // Restores the default cap left changed by the loop.
  prefs->SetInt32(PREF_MAX_RESOLUTION, 4000);
}
