/*
 * Tests how the host loads parameter descriptions from JSON resources. Each test gets a fresh
 * module directory holding a base resource, a fragment, an operator that includes both, and a
 * string table, with the description and plug-in registries reset. Descriptions are then loaded by
 * resource name, by a type id registered to a resource, or by a plug-in's description name. The
 * tests check entry order, data types, parents, attributes, and how included entries merge. They
 * also check that errors name the file and JSON path, that a failed load leaves the earlier
 * content in place, and that the scene loader reports a damaged resource.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/core/alloc.h"
#include "host/core/log.h"
#include "host/scene/description.h"
#include "host/scene/plugins.h"
#include "host/scene/resource.h"
#include "host/scene/scenefile.h"

namespace
{
namespace fs = std::filesystem;

// ID_BASE is only registered as a description id, ID_PLUGIN only as an object plug-in id, and
// ID_FRAGMENT as both, in different tests.
constexpr Int32 ID_BASE = 1054564;
constexpr Int32 ID_FRAGMENT = 1055057;
constexpr Int32 ID_PLUGIN = 1054566;

// Overrides no description hook, so it can be registered when only the plug-in table's description
// name matters.
class Plain : public ObjectData
{
public:
  static NodeData* Alloc() { return NewObj<Plain>(); }
};

// Builds its interface from its type's resource, as the module's objects do.
class Loading : public ObjectData
{
public:
  static NodeData* Alloc() { return NewObj<Loading>(); }
  // Returns false with the flags untouched when the type has no loadable description; LOADED is
  // added only after a successful load.
  Bool GetDDescription(GeListNode* node, Description* d, DESCFLAGS_DESC& flags) override
  {
    if (!d->LoadDescription(static_cast<BaseList2D*>(node)->GetType()))
      return false;
    flags |= DESCFLAGS_DESC::LOADED;
    return true;
  }
};

// The shared base description, a fragment and an operator that includes both.
constexpr const char* BASE_JSON = R"({
  "format": "ogx-description", "version": 1, "name": "Obase",
  "entries": [
    {"id": 1000, "type": "GROUP", "name": "Operator"},
    {"id": 1001, "type": "REAL", "parent": 1000, "nameId": 10001,
     "attributes": {"6": {"Float": 1.0}, "10": {"Bool": true}}},
    {"id": 1090, "type": "LONG", "parent": 1000,
     "attributes": {"14": {"Container": {"params": {"0": {"String": "Heights"}, "1": {"StringId": 10031}}}}}},
    {"id": 3001, "type": 440000264, "parent": 1000}
  ]})";

// Has no "name" field. It holds a BOOL entry whose default is written as a Bool, and a child
// VECTOR entry; attribute keys are decimal ids, as the "battr" case below requires.
constexpr const char* FRAGMENT_JSON = R"({
  "format": "ogx-description", "version": 1,
  "entries": [
    {"id": 2001, "type": "BOOL", "name": "Distortion", "attributes": {"6": {"Bool": false}}},
    {"id": 2002, "type": "VECTOR", "parent": 2001, "attributes": {"6": {"Vector": [1, 2.5, -3]}}}
  ]})";

// Includes are merged in listed order. Entry 1001 redefines the base entry with a name and no
// attributes, and 10001 is a new id.
constexpr const char* OPERATOR_JSON = R"({
  "format": "ogx-description", "version": 1, "name": "onoise",
  "include": ["Obase", "Dfragment"],
  "entries": [
    {"id": 10001, "type": "STRING", "parent": 1000, "name": "Seed text"},
    {"id": 1001, "type": "REAL", "parent": 1000, "name": "Strength"}
  ]})";

class DescriptionTest : public ::testing::Test
{
protected:
  // The directory is named after the suite and the test, so tests never share files, and it is
  // removed first in case an earlier run left files behind. The string table must be written
  // before InitResource, which has to succeed or the test stops.
  void SetUp() override
  {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // For example, test "X" in this suite uses temp/ogx_desc_DescriptionTest_X.
    _dir = fs::temp_directory_path() / (String("ogx_desc_") + info->test_suite_name() + "_" + info->name());
    fs::remove_all(_dir);
    fs::create_directories(_dir / "res" / "description");
    host::SetModuleDirectory(Url(_dir));
    host::ResetDescriptions();
    host::ResetPlugins();
    Write("Obase", BASE_JSON);
    Write("Dfragment", FRAGMENT_JSON);
    Write("onoise", OPERATOR_JSON);
    // Ids 10001 and 10031 are the ones that "nameId" and "StringId" in BASE_JSON refer to.
    std::ofstream(_dir / "res" / "strings.json") << R"({"10001": "Opacity", "10031": "Slopes"})";
    ASSERT_TRUE(InitResource());
  }
  void TearDown() override
  {
    host::ResetDescriptions();
    host::ResetPlugins();
    host::ReleaseStringTable();
    host::SetModuleDirectory(Url());
    std::error_code ec;
    fs::remove_all(_dir, ec);
  }

  void Write(const String& name, const String& text)
  {
    // Binary mode writes the text byte for byte, without newline translation.
    std::ofstream(_dir / "res" / "description" / (name + ".json").GetStd(), std::ios::binary) << text;
  }

  // Lists entry ids in the Description's own order, so order can be compared against a plain
  // vector.
  static std::vector<Int32> Ids(const Description& d)
  {
    std::vector<Int32> ids;
    for (Int32 i = 0; i < d.GetEntryCount(); ++i)
      ids.push_back(d.GetEntry(i)->id.id);
    return ids;
  }

  fs::path _dir;
};

TEST_F(DescriptionTest, LoadsEntriesInOrderWithTypesParentsAndAttributes)
{
  Description d;
  ASSERT_TRUE(d.LoadDescription(String("Obase")));
  EXPECT_EQ(d.GetResourceName(), "Obase");
  // The order is exactly the order of the file's "entries" array.
  EXPECT_EQ(Ids(d), (std::vector<Int32>{1000, 1001, 1090, 3001}));

  const DescriptionEntry* opacity = d.FindEntry(1001);
  ASSERT_NE(opacity, nullptr);
  EXPECT_EQ(opacity->id, ParameterId(1001, DTYPE_REAL));
  EXPECT_EQ(opacity->parent, 1000);
  // The entry has only "nameId": 10001, so its name is looked up in strings.json.
  EXPECT_EQ(opacity->attributes.GetString(DESC_NAME), "Opacity");   // from the string table
  EXPECT_EQ(opacity->attributes.GetType(DESC_DEFAULT), DA_REAL);
  EXPECT_EQ(opacity->attributes.GetFloat(DESC_DEFAULT), 1.0);
  EXPECT_TRUE(opacity->attributes.GetBool(DESC_ANIMATE));

  EXPECT_EQ(d.FindEntry(1000)->id.dtype, DTYPE_GROUP);
  EXPECT_EQ(d.FindEntry(1000)->parent, 0);
  // A numeric "type" is kept as the dtype unchanged, while names such as "REAL" map to DTYPE
  // constants.
  EXPECT_EQ(d.FindEntry(3001)->id.dtype, 440000264);

  // The cycle container mixes a literal String (key 0) with a StringId resolved through the string
  // table (key 1, giving "Slopes").
  const BaseContainer* cycle = d.FindEntry(1090)->attributes.GetContainerInstance(DESC_CYCLE);
  ASSERT_NE(cycle, nullptr);
  EXPECT_EQ(cycle->GetString(0), "Heights");
  EXPECT_EQ(cycle->GetString(1), "Slopes");
}

TEST_F(DescriptionTest, IncludesComeFirstAndOwnEntriesReplaceInPlace)
{
  Description d;
  ASSERT_TRUE(d.LoadDescription(String("onoise")));
  // Trace: Obase contributes 1000, 1001, 1090 and 3001, then Dfragment contributes 2001 and 2002,
  // then the operator's own entries. 1001 already exists, so it stays in second place, and 10001
  // is new, so it is appended at the end.
  EXPECT_EQ(Ids(d), (std::vector<Int32>{1000, 1001, 1090, 3001, 2001, 2002, 10001}));
  // 1001 was redefined by the operator: its own attributes replace the included ones, its place stays.
  EXPECT_EQ(d.FindEntry(1001)->attributes.GetString(DESC_NAME), "Strength");
  // The replacement takes the whole attribute container rather than merging it, so the base's
  // default of 1.0 is gone.
  EXPECT_FALSE(d.FindEntry(1001)->attributes.Contains(DESC_DEFAULT));
  EXPECT_EQ(d.FindEntry(2002)->attributes.GetVector(DESC_DEFAULT), Vector(1.0, 2.5, -3.0));
  EXPECT_EQ(d.FindEntry(2001)->id.dtype, DTYPE_BOOL);
  // A Bool default is stored with attribute type DA_LONG.
  EXPECT_EQ(d.FindEntry(2001)->attributes.GetType(DESC_DEFAULT), DA_LONG);
  EXPECT_EQ(d.FindEntry(10001)->id.dtype, DTYPE_STRING);
}

TEST_F(DescriptionTest, LoadByTypeUsesTheRegistryThenThePluginTable)
{
  Description d;
  // A failed load by type leaves the empty Description empty.
  EXPECT_FALSE(d.LoadDescription(ID_BASE));   // nothing registered yet
  EXPECT_EQ(d.GetEntryCount(), 0);

  EXPECT_TRUE(RegisterDescription(ID_BASE, "Obase"));
  ASSERT_TRUE(d.LoadDescription(ID_BASE));
  EXPECT_EQ(d.GetEntryCount(), 4);

  // The plug-in's description name "onoise" is what lets a type with no RegisterDescription call
  // resolve to a resource.
  ASSERT_TRUE(RegisterObjectPlugin(ID_PLUGIN, "#$21Noise", 4, Plain::Alloc, "onoise", nullptr, 1));
  EXPECT_EQ(host::FindDescriptionName(ID_PLUGIN), "onoise");
  ASSERT_TRUE(d.LoadDescription(ID_PLUGIN));
  EXPECT_EQ(d.GetResourceName(), "onoise");
  // Seven entries: four from Obase, two from Dfragment, and the new 10001.
  EXPECT_EQ(d.GetEntryCount(), 7);
}

TEST_F(DescriptionTest, RegistrationRefusesDuplicatesUnknownNamesAndInjectedFailures)
{
  EXPECT_TRUE(RegisterDescription(ID_BASE, "Obase"));
  EXPECT_FALSE(RegisterDescription(ID_BASE, "Dfragment"));       // id taken
  EXPECT_FALSE(RegisterDescription(1055093, "DaddOperator"));    // no such resource
  EXPECT_FALSE(RegisterDescription(1055094, "../strings"));      // not a resource name
  // Argument 1 makes the next registration fail, as the false result on the following line and the
  // true result after it show.
  host::FailNthDescriptionRegistration(1);
  EXPECT_FALSE(RegisterDescription(ID_FRAGMENT, "Dfragment"));
  EXPECT_TRUE(RegisterDescription(ID_FRAGMENT, "Dfragment"));
  // The refused duplicate did not overwrite the first registration.
  EXPECT_EQ(host::FindDescriptionName(ID_BASE), "Obase");

  // Every attempt is logged in call order, failures included: entry 0 is the first success, 1 the
  // duplicate, 2 and 3 the bad names, 4 the injected failure and 5 the retry.
  const auto log = host::GetDescriptionRegistrationLog();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1].id, ID_BASE);
  EXPECT_EQ(log[1].name, "Dfragment");
  EXPECT_FALSE(log[1].result);
  EXPECT_FALSE(log[4].result);
  EXPECT_TRUE(log[5].result);
}

TEST_F(DescriptionTest, BadResourcesFailNamingFileAndPlaceAndChangeNothing)
{
  struct Case
  {
    const char* name;
    const char* text;
    const char* expect;
  };
  // Each expected text names the file and the JSON path of the first problem. In "bid0", entry 0
  // lacks a type, and that is reported before entry 1's zero id. "binner" shows that an included
  // file's error is prefixed with the include path.
  const Case cases[] = {
    {"bsyntax", R"({"format": "ogx-description", )", "bsyntax.json: JSON syntax error at byte"},
    {"bformat", R"({"format": "scene", "version": 1, "entries": []})", "bformat.json: format: expected"},
    {"bversion", R"({"format": "ogx-description", "version": 2, "entries": []})",
     "bversion.json: version: this host reads version 1, not 2"},
    {"bfield", R"({"format": "ogx-description", "version": 1, "entries": [], "extra": 1})",
     "bfield.json: unknown field \"extra\""},
    {"bnoentries", R"({"format": "ogx-description", "version": 1})", "bnoentries.json: missing field \"entries\""},
    {"bname", R"({"format": "ogx-description", "version": 1, "name": "other", "entries": []})",
     "bname.json: name: expected \"bname\""},
    {"bid0", R"({"format": "ogx-description", "version": 1, "entries": [{"id": 1}, {"id": 0, "type": 15}]})",
     "bid0.json: entries[0]: missing field \"type\""},
    {"bzero", R"({"format": "ogx-description", "version": 1, "entries": [{"id": 0, "type": 15}]})",
     "bzero.json: entries[0].id: the parameter id must not be 0"},
    {"btype", R"({"format": "ogx-description", "version": 1, "entries": [{"id": 5, "type": "FLOAT"}]})",
     "btype.json: entries[0].type: unknown data type name \"FLOAT\""},
    {"battr", R"({"format": "ogx-description", "version": 1,
       "entries": [{"id": 5, "type": 15, "attributes": {"x": {"Int32": 1}}}]})",
     "battr.json: entries[0].attributes: \"x\": expected a decimal Int32 key"},
    {"bvalue", R"({"format": "ogx-description", "version": 1,
       "entries": [{"id": 5, "type": 15, "attributes": {"6": {"Int32": 1.5}}}]})",
     "bvalue.json: entries[0].attributes.6.Int32: expected an Int32"},
    {"bboth", R"({"format": "ogx-description", "version": 1,
       "entries": [{"id": 5, "type": 15, "name": "a", "nameId": 1}]})",
     "bboth.json: entries[0]: \"name\" and \"nameId\" exclude each other"},
    {"bmissing", R"({"format": "ogx-description", "version": 1, "include": ["nothere"], "entries": []})",
     "bmissing.json: include[0]: nothere.json: the description resource cannot be read"},
    {"bcycle", R"({"format": "ogx-description", "version": 1, "include": ["bcycle2"], "entries": []})",
     "includes itself"},
    {"binner", R"({"format": "ogx-description", "version": 1, "include": ["battr"], "entries": []})",
     "binner.json: include[0]: battr.json: entries[0].attributes"},
  };
  // Written before the cases, so "bcycle" and "bcycle2" include each other and form a cycle; for
  // that case only the phrase "includes itself" is matched.
  Write("bcycle2", R"({"format": "ogx-description", "version": 1, "include": ["bcycle"], "entries": []})");
  for (const Case& c : cases)
    Write(c.name, c.text);

  Description d;
  // A loaded Description is needed so that each failing load below can be checked for leaving its
  // content unchanged.
  ASSERT_TRUE(d.LoadDescription(String("Obase")));
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto res = host::ReadDescriptionResource(c.name);
    ASSERT_TRUE(res.IsError());
    EXPECT_NE(res.GetError().GetMessage().find(c.expect), String::npos) << res.GetError().GetMessage();
    // Cleared so that GetLast reports only the message from the load that follows.
    host::Diagnostics().Clear();
    EXPECT_FALSE(d.LoadDescription(String(c.name)));
    EXPECT_NE(host::Diagnostics().GetLast().find(c.expect), String::npos) << host::Diagnostics().GetLast();
    EXPECT_EQ(d.GetResourceName(), "Obase");
    EXPECT_EQ(d.GetEntryCount(), 4);
  }
  // A missing file fails the same way, and so does any name once the module directory is unset,
  // and neither failure changes the loaded content.
  EXPECT_FALSE(d.LoadDescription(String("no_such_description")));
  host::SetModuleDirectory(Url());
  EXPECT_FALSE(d.LoadDescription(String("Obase")));
  EXPECT_EQ(d.GetEntryCount(), 4);
}

TEST_F(DescriptionTest, ADamagedResourceIsTheModulesFaultAndNotTheScenes)
{
  ASSERT_TRUE(RegisterObjectPlugin(ID_PLUGIN, "#$21Noise", 4, Loading::Alloc, "onoise", nullptr, 1));
  ASSERT_TRUE(RegisterObjectPlugin(ID_FRAGMENT, "Ghost", 4, Loading::Alloc, "oghost", nullptr, 1));
  const String folder(( _dir / "res" / "description").string());
  // An empty string means no problem. This also holds for a plug-in whose resource ("oghost") is
  // not shipped and for a type with no plug-in.
  EXPECT_EQ(host::DescriptionResourceProblem(ID_PLUGIN), "");
  EXPECT_EQ(host::DescriptionResourceProblem(ID_FRAGMENT), "");   // a resource it does not ship
  EXPECT_EQ(host::DescriptionResourceProblem(5140), "");          // a type without one

  // The scene names the parameter "Strength", which only the operator's redefinition of 1001
  // provides, so it can only load once the description reads correctly.
  const String scene = R"({"format": "ogx-scene", "version": 2, "objects": [{"type": "onoise", "level": 1,
                          "params": {"Strength": 2.0}}]})";
  struct Case
  {
    const char* file;
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
    {"onoise", R"({"format": "ogx-description", )", "onoise.json: JSON syntax error at byte"},
    {"Obase", R"({"format": "ogx-description", "version": 1, "entries": [{"id": 0, "type": 15}]})",
     "onoise.json: include[0]: Obase.json: entries[0].id: the parameter id must not be 0"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.file);
    // The file's original bytes are kept and written back at the end of each case, so the next
    // case and the final load see intact resources.
    const std::string kept = [&] {
      std::ifstream in(_dir / "res" / "description" / (String(c.file) + ".json").GetStd(), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    Write(c.file, c.text);
    const String problem = host::DescriptionResourceProblem(ID_PLUGIN);
    EXPECT_TRUE(problem.starts_with("the description of onoise could not be read from " + folder + ": " + c.reason))
      << problem;
    // Loading a scene says so, rather than blaming the scene's parameter names.
    Result<BaseDocument*> loaded = host::LoadDocumentFromText(scene, "scene.json");
    ASSERT_TRUE(loaded.IsError());
    EXPECT_EQ(loaded.GetError().GetKind(), ERRORKIND::ILLEGAL_STATE);
    // The scene error is the scene file name, the object's path, and the plug-in's resource
    // problem, with the kind ILLEGAL_STATE.
    EXPECT_EQ(loaded.GetError().GetText(), "scene.json: objects[0]: " + problem);
    Write(c.file, String(kept));
  }
  Result<BaseDocument*> fine = host::LoadDocumentFromText(scene, "scene.json");
  // Both files are restored by now, so the same scene text loads and the document must be freed.
  ASSERT_TRUE(fine.IsOk()) << fine.GetError().GetText();
  BaseDocument* doc = fine.GetValue();
  BaseDocument::Free(doc);
}

TEST_F(DescriptionTest, SetParameterInsertsOrReplacesInPlace)
{
  Description d;
  BaseContainer a;
  a.SetString(DESC_NAME, "A");
  // Both inserts append, because the Description starts empty.
  EXPECT_TRUE(d.SetParameter(ParameterId(10, DTYPE_LONG), a, 0));
  EXPECT_TRUE(d.SetParameter(ParameterId(20, DTYPE_GROUP), a, 0));
  BaseContainer b;
  b.SetString(DESC_NAME, "B");
  // Id 10 already exists, so entry 0 is replaced in place with the new dtype, parent and
  // attributes, and no third entry is added.
  EXPECT_TRUE(d.SetParameter(DescID(DescLevel(10, DTYPE_REAL)), b, DescID(20)));
  EXPECT_EQ(Ids(d), (std::vector<Int32>{10, 20}));
  EXPECT_EQ(d.GetEntry(0)->id.dtype, DTYPE_REAL);
  EXPECT_EQ(d.GetEntry(0)->parent, 20);
  EXPECT_EQ(d.GetEntry(0)->attributes.GetString(DESC_NAME), "B");
  // Parameter id 0 is refused.
  EXPECT_FALSE(d.SetParameter(ParameterId(0, DTYPE_LONG), a, 0));
  {
    // An insert that cannot allocate fails and leaves the two entries as they were.
    host::ScopedAllocationFailure fail(1);
    EXPECT_FALSE(d.SetParameter(ParameterId(30, DTYPE_LONG), a, 0));
  }
  EXPECT_EQ(d.GetEntryCount(), 2);

  // The container handed out is the entry's own.
  BaseContainer* bc = d.GetParameterContainer(DescID(20));
  ASSERT_NE(bc, nullptr);
  bc->SetBool(DESC_HIDE, true);
  EXPECT_TRUE(d.FindEntry(20)->attributes.GetBool(DESC_HIDE));
  EXPECT_EQ(d.GetParameterContainer(ParameterId(99)), nullptr);
  // A plain Int32 is accepted as an id, and the pointer returned is the address of the entry's own
  // attributes.
  EXPECT_EQ(d.GetParameterContainer(10), &d.GetEntry(0)->attributes);
  EXPECT_EQ(d.GetEntry(2), nullptr);
  EXPECT_EQ(d.GetEntry(-1), nullptr);
}

TEST(ParameterId, MatchesByNumberAndSingleIdMode)
{
  // Only the parameter number is compared, so a differing dtype still matches.
  EXPECT_TRUE(ParameterId(1001, DTYPE_REAL).Matches(ParameterId(1001, DTYPE_LONG)));
  EXPECT_TRUE(ParameterId(1001).Matches(1001));
  EXPECT_FALSE(ParameterId(1001, DTYPE_REAL).Matches(ParameterId(1002, DTYPE_REAL)));
  // Converting a two-level DescID keeps only its first level.
  EXPECT_EQ(ParameterId(DescID(DescLevel(7, DTYPE_VECTOR), DescLevel(1))), ParameterId(7, DTYPE_VECTOR));
  EXPECT_EQ(ParameterId(7, DTYPE_LONG).ToDescID(), DescID(DescLevel(7, DTYPE_LONG)));

  Description d;
  EXPECT_EQ(d.GetSingleId(), nullptr);
  const ParameterId one(1003, DTYPE_REAL);
  // The test compares the stored id with the original by value.
  d.SetSingleId(&one);
  ASSERT_NE(d.GetSingleId(), nullptr);
  EXPECT_EQ(*d.GetSingleId(), one);
  d.SetSingleId(nullptr);
  EXPECT_EQ(d.GetSingleId(), nullptr);
}
} // namespace
