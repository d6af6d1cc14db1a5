// The terrain object in a host document: parameters and old scenes, the bounding box, the cache build
// (effective resolution, the cached path, edge falloff, hull, planet, isoparms, phong, memory text, the
// HUD's update), the messages (export through the scripted save dialog, size, resolution and density
// bookkeeping, the cap, the add-operator buttons), the description callbacks and the cell point index.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "host/core/alloc.h"
#include "host/core/log.h"
#include "host/geometry/geometrytags.h"
#include "host/gui/dialogs.h"
#include "host/gui/icons.h"
#include "host/imaging/bitmap.h"
#include "host/scene/description.h"
#include "host/scene/plugins.h"
#include "host/scene/resource.h"
#include "host/scene/scenefile.h"

#include "common/ogx_icons.h"
#include "object/terrainmesh.h"
#include "object/terrainobject.h"
#include "orogenix/operatorregistry.h"
#include "support/module_terrain.h"
#include "support/test_operators.h"
#include "support/test_support.h"
#include "support/host_reset.h"

namespace
{
using ogx_test::ID_TEST_FILTER;
using ogx_test::ID_TEST_GENERATOR;
using ogx_test::TESTOPERATOR_VALUE;
using ogx_test::TestFilter;
using ogx_test::TestGenerator;

// A generator whose output rises linearly from -5 at cell 0 to 15 at the last cell, along rows and
// columns alike, so the terrain has a known range and a slope.
inline constexpr Int32 ID_TEST_RAMP = 1099110;

// On the fixture's 5 x 5 grid, cell (x, y) holds -5 + 20 (x + y) / 8. Cell 0 is -5, the centre (2,
// 2) is 5 and cell 24 is 15. The grid has one more cell than the resolution in each direction.
class RampGenerator : public OGX::BaseTerrainOperatorData
{
public:
  // Registered as the operator's allocator in SetUp.
  static NodeData* Alloc() { return NewObj<RampGenerator>(); }
  // Counts calls to ComputeOperator, so a test can tell a cached output from a recomputed one.
  Int computeCount = 0;

  TERRAINOPERATORFLAGS GetOperatorFlags(BaseObject*) override { return TERRAINOPERATORFLAGS::TYPE_GENERATOR; }
  // The input grid, operator and document are ignored; only the context's resolution and size
  // shape the output.
  Result<void> ComputeOperator(const Grid2D<Float>&, BaseObject*, BaseDocument*, EvaluationContext& context) override
  {
    ++computeCount;
    // HOST_TRY returns a failed Init's error at once, before any cell is written.
    HOST_TRY(_output.Init(context.resolutionX + 1, context.resolutionZ + 1, context.sizeX, context.sizeZ));
    const Int w = _output.width;
    const Int h = _output.height;
    // The cells are row-major: i % w is the column and i / w the row.
    for (Int i = 0; i < _output.cellCount; ++i)
      _output.cells[i] = -5.0 + 20.0 * static_cast<Float>(i % w + i / w) / static_cast<Float>(w - 1 + h - 1);
    return OK;
  }
};

// A scene hook with no behaviour of its own, registered under the HUD's id so a test can look for
// the update message the build sends it.
class TestHud : public SceneHookData
{
public:
  static NodeData* Alloc() { return NewObj<TestHud>(); }
};

// True when the host's message log for the node holds at least one message of the given type.
Bool HasMessage(const GeListNode* node, Int32 type)
{
  const std::vector<Int32> log = host::GetMessageLog(node);
  return std::find(log.begin(), log.end(), type) != log.end();
}

// Counts text status events equal to the given text; the tests use it to count how often an
// evaluation or an index build announced itself.
Int CountStatusTexts(const String& text)
{
  Int n = 0;
  for (const host::StatusEvent& e : host::GetStatusHistory())
    if (e.kind == host::StatusEvent::KIND::TEXT && e.text == text)
      ++n;
  return n;
}

// Each test gets a reset host, the module and test operators registered, one terrain object in a
// new document, and a temporary directory of its own.
class TerrainObjectTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Resetting first keeps host state from an earlier test out of this one.
    ogx_test::ResetHostState();
    ASSERT_TRUE(ogx_test::RegisterModuleTerrainAndTestOperators());
    // The ramp is registered here, under the local id ID_TEST_RAMP, in addition to the shared test
    // operators.
    ASSERT_TRUE(RegisterTerrainOperator(ID_TEST_RAMP, "Ramp", TERRAINOPERATORFLAGS::TYPE_GENERATOR,
                                        RampGenerator::Alloc, "Obaseterrainoperator", nullptr, 0, 22));
    doc = BaseDocument::Alloc();
    ASSERT_NE(doc, nullptr);
    terrain = BaseObject::Alloc(ID_OGX_TERRAINOBJECT);
    ASSERT_NE(terrain, nullptr);
    // Inserted at the top level, so the parent matrix that GridToObjectMatrix reads is the
    // identity.
    ASSERT_TRUE(doc->InsertObject(terrain, nullptr));
    // Small grids: 5 x 5 cells over 40 x 20.
    Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, 4);
    Data().SetInt32(TERRAINOBJECT_RESOLUTION_Z, 4);
    Data().SetFloat(TERRAINOBJECT_SIZE_X, 40.0);
    Data().SetFloat(TERRAINOBJECT_SIZE_Z, 20.0);
    // The directory name joins gtest's random seed and the test name, so each test writes into a
    // directory of its own.
    _tmp = std::filesystem::temp_directory_path() /
           ("ogx_terrainobject_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(_tmp);
  }
  void TearDown() override
  {
    // Tear-down order: the document first, then icon sheets and resources, then the module
    // directory and the host state, and the files last.
    BaseDocument::Free(doc);
    FreeIconSheets();
    FreeResource();
    host::SetModuleDirectory(Url());
    ogx_test::ResetHostState();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during tear-down.
    std::filesystem::remove_all(_tmp, ec);
  }


  // The terrain's live container; sets through it change the object's parameters directly.
  BaseContainer& Data() { return terrain->GetDataInstanceRef(); }
  // The TerrainObject node data behind the terrain object.
  TerrainObject* Terrain() { return terrain->GetNodeData<TerrainObject>(); }

  // Builds the cache with a HierarchyContext of the given level of detail and flags and no thread.
  // It returns the cache object, or null when the build fails, and an unchanged rebuild returns
  // the same pointer.
  BaseObject* Build(Float lod = 1.0, BUILDFLAGS flags = BUILDFLAGS::NONE)
  {
    HierarchyContext hh(doc, lod, nullptr, flags);
    return host::BuildObjectCache(terrain, &hh);
  }

  // An operator as the terrain's last child, its layer scale 1 so its output adds to the terrain as it is.
  BaseObject* AddOperator(Int32 type, Float value = 1.0)
  {
    BaseObject* op = BaseObject::Alloc(type);
    EXPECT_NE(op, nullptr);
    // EXPECT is used rather than ASSERT because gtest's ASSERT cannot return a value from a
    // non-void helper; the null is passed back instead.
    if (!op)
      return nullptr;
    // InsertUnderLast appends, so operators stack in the order the test adds them.
    EXPECT_TRUE(op->InsertUnderLast(terrain));
    op->GetDataInstanceRef().SetFloat(TERRAINOPERATOR_HEIGHT, 1.0);
    // The test operators' own value parameter.
    op->GetDataInstanceRef().SetFloat(TESTOPERATOR_VALUE, value);
    return op;
  }

  Bool SendCommand(Int32 id)
  {
    DescriptionCommand command{DescID(id)};
    return terrain->Message(MSG_DESCRIPTION_COMMAND, &command);
  }
  Bool SendPostSet(Int32 id)
  {
    // The DescID lives on this frame for the whole Message call, because the post-set record holds
    // only its address.
    const DescID descid(id);
    DescriptionPostSetValue set{&descid};
    return terrain->Message(MSG_DESCRIPTION_POSTSETPARAMETER, &set);
  }
  void SetCap(Int32 cap)
  {
    // Builds a new preferences container holding only the cap and replaces the stored one with it.
    BaseContainer prefs(ID_OGX_PREFERENCES);
    prefs.SetInt32(1000, cap);
    GetWorldContainerInstance()->SetContainer(ID_OGX_PREFERENCES, prefs);
  }
  // A path inside the test's own temporary directory.
  Url TempFile(const char* name) const { return Url(_tmp / name); }

  // Owned by the test; TearDown frees it.
  BaseDocument* doc = nullptr;
  // Freed with the document, not on its own.
  BaseObject* terrain = nullptr;
  std::filesystem::path _tmp;
};

TEST_F(TerrainObjectTest, Defaults)
{
  // A separate object that never joins the document; it is freed by hand at the end.
  BaseObject* fresh = BaseObject::Alloc(ID_OGX_TERRAINOBJECT);
  ASSERT_NE(fresh, nullptr);
  const BaseContainer& d = fresh->GetDataInstanceRef();
  EXPECT_EQ(d.GetType(TERRAINOBJECT_SIZE_X), DA_REAL);
  EXPECT_EQ(d.GetFloat(TERRAINOBJECT_SIZE_X), 500.0);
  EXPECT_EQ(d.GetFloat(TERRAINOBJECT_SIZE_Z), 500.0);
  EXPECT_EQ(d.GetType(TERRAINOBJECT_RESOLUTION_X), DA_LONG);
  EXPECT_EQ(d.GetInt32(TERRAINOBJECT_RESOLUTION_X), 500);
  EXPECT_EQ(d.GetInt32(TERRAINOBJECT_RESOLUTION_Z), 500);
  EXPECT_EQ(d.GetInt32(TERRAINOBJECT_ISOPARMS), 3);
  EXPECT_EQ(d.GetFloat(TERRAINOBJECT_EDGE_HEIGHT), 0.0);
  // Fallbacks of true mean that a false result shows the entry is stored as false, not missing.
  EXPECT_FALSE(d.GetBool(TERRAINOBJECT_EDGE_FALLOFF, true));
  EXPECT_FALSE(d.GetBool(TERRAINOBJECT_PLANET, true));
  EXPECT_EQ(d.GetFloat(TERRAINOBJECT_PLANET_RADIUS), 6371.0);
  // The -1 fallback likewise tells a stored 0 from a missing entry.
  EXPECT_EQ(d.GetInt32(TERRAINOBJECT_TESSELATION, -1), 0);
  EXPECT_FALSE(d.GetBool(TERRAINOBJECT_HULL, true));
  EXPECT_EQ(d.GetFloat(TERRAINOBJECT_HULL_DEPTH), 10.0);
  EXPECT_TRUE(d.GetBool(TERRAINOBJECT_PHONG, false));
  EXPECT_EQ(d.GetInt32(TERRAINOBJECT_EXPORT_MODE, -1), 0);
  // Set only when the user sets them.
  for (const Int32 id : {TERRAINOBJECT_KEEP_DENSITY, TERRAINOBJECT_PLANET_INSIDE, TERRAINOBJECT_EXPORT,
                         TERRAINOBJECT_INFO})
    EXPECT_FALSE(d.Contains(id)) << id;

  // Before any build the node data holds an empty grid with no valid range, a queue of unknown
  // status, zero density and an empty index key.
  const TerrainObject* data = fresh->GetNodeData<TerrainObject>();
  EXPECT_EQ(data->GetTerrain().cellCount, 0);
  EXPECT_FALSE(data->GetTerrain().minMaxValid);
  EXPECT_EQ(data->GetQueue().GetStatus(), EvaluationQueue::STATUS::UNKNOWN);
  EXPECT_EQ(data->GetCellDensityX(), 0.0);
  EXPECT_EQ(data->GetCellIndexKey(), TerrainObject::CellIndexKey());
  // Init refuses a null node.
  EXPECT_FALSE(TerrainObject().Init(nullptr));
  BaseObject::Free(fresh);
}

TEST_F(TerrainObjectTest, Registration)
{
  const host::PluginEntry* entry = host::FindPlugin(ID_OGX_TERRAINOBJECT);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->type, PLUGINTYPE::OBJECT);
  EXPECT_EQ(entry->name, "#$10" + GeLoadString(10000));
  EXPECT_EQ(entry->info, OBJECT_GENERATOR);
  EXPECT_EQ(entry->description, "oterrain");
  EXPECT_EQ(entry->diskLevel, 1);
  EXPECT_TRUE(entry->hasIcon);
  // Registration writes a console line built from string 10019 with string 10000 filled in.
  EXPECT_TRUE(host::Console().Contains(GeLoadString(10019, GeLoadString(10000))));
  IconData icon;
  ASSERT_TRUE(GetIcon(ID_OGX_TERRAINOBJECT, &icon));
  EXPECT_EQ(icon.w, 64);
  EXPECT_EQ(icon.h, 64);

  // Without the icon sheet there is nothing to register.
  host::ResetPlugins();
  // With the icon sheets freed, registration fails and leaves no plugin entry.
  FreeIconSheets();
  EXPECT_FALSE(RegisterTerrainObject(10));
  EXPECT_EQ(host::FindPlugin(ID_OGX_TERRAINOBJECT), nullptr);
}

TEST_F(TerrainObjectTest, ReadOldScenes)
{
  // Level 0 stored the hull's bottom height; its negation is the depth, fraction kept. The load's
  // document information also brings a resolution above the cap down to it.
  const char* scene = R"({"format": "ogx-scene", "version": 1, "objects": [
    {"type": 1054563, "name": "Old", "level": 0,
     "params": {"10020": {"Float": -10.5}, "10002": {"Int32": 6000}, "10003": {"Int32": 300}}},
    {"type": 1054563, "name": "New", "level": 1, "params": {"10020": {"Float": -10.5}}}]})";
  Result<BaseDocument*> loaded = host::LoadDocumentFromText(scene, "scene.json");
  ASSERT_TRUE(loaded.IsOk()) << loaded.GetError().GetText();
  BaseDocument* old = loaded.GetValue();
  const BaseContainer& oldData = old->SearchObject("Old")->GetDataInstanceRef();
  // The old level's -10.5 becomes a depth of 10.5, fraction kept.
  EXPECT_EQ(oldData.GetFloat(TERRAINOBJECT_HULL_DEPTH), 10.5);
  // 6000 comes down to the default cap of 4000, while 300 is left as stored.
  EXPECT_EQ(oldData.GetInt32(TERRAINOBJECT_RESOLUTION_X), 4000);
  EXPECT_EQ(oldData.GetInt32(TERRAINOBJECT_RESOLUTION_Z), 300);
  // Level 1 stores the depth as it is, so -10.5 stays.
  EXPECT_EQ(old->SearchObject("New")->GetDataInstanceRef().GetFloat(TERRAINOBJECT_HULL_DEPTH), -10.5);
  BaseDocument::Free(old);
}

TEST_F(TerrainObjectTest, BoundingBox)
{
  // Non-zero seeds show that the call overwrites both vectors even with nothing built.
  Vector mp(1.0, 1.0, 1.0);
  Vector rad(1.0, 1.0, 1.0);
  Terrain()->GetBoundingBox(terrain, &mp, &rad);
  EXPECT_EQ(mp, Vector());
  EXPECT_EQ(rad, Vector());

  AddOperator(ID_TEST_RAMP);
  ASSERT_NE(Build(), nullptr);
  // The ramp's range on 5 x 5 cells.
  EXPECT_EQ(Terrain()->GetTerrain().min, -5.0);
  EXPECT_EQ(Terrain()->GetTerrain().max, 15.0);
  Terrain()->GetBoundingBox(terrain, &mp, &rad);
  // The centre lies at the middle of the height range, (-5 + 15) / 2 = 5. The radius is half of
  // each extent: 40 / 2, 20 / 2 for the heights and 20 / 2 for size Z.
  EXPECT_EQ(mp, Vector(0.0, 5.0, 0.0));
  EXPECT_EQ(rad, Vector(20.0, 10.0, 10.0));
}

TEST_F(TerrainObjectTest, GridToObjectMatrix)
{
  // An offset and rotated axes for the object's local matrix; the checks below show the grid
  // mapping does not take them in.
  terrain->SetMl(Matrix(Vector(3.0, -2.0, 7.0), Vector(0.0, 0.0, 2.0), Vector(0.0, 1.0, 0.0), Vector(-2.0, 0.0, 0.0)));
  EvaluationContext context;
  // Resolution 4 x 4 over 40 x 20 at level of detail 1, with a null last argument.
  InitEvaluationContext(context, 4, 4, 40.0, 20.0, 1.0, terrain, nullptr);
  // u runs x from -20 to 20, v runs z from 10 down to -10, and the height becomes y, so (1, 1,
  // 2.5) lands at (20, 2.5, -10).
  EXPECT_EQ(context.gridToObjectMatrix * Vector(0.0, 0.0, 0.0), Vector(-20.0, 0.0, 10.0));
  EXPECT_EQ(context.gridToObjectMatrix * Vector(1.0, 1.0, 2.5), Vector(20.0, 2.5, -10.0));
  // The inverse: x 5 gives u = (5 + 20) / 40 = 0.625, z -2.5 gives v = (10 + 2.5) / 20 = 0.625,
  // and y 1.5 stays the height.
  const Vector back = context.objectToGridMatrix * Vector(5.0, 1.5, -2.5);
  EXPECT_NEAR(back.x, 0.625, 1e-12);
  EXPECT_NEAR(back.y, 0.625, 1e-12);
  EXPECT_NEAR(back.z, 1.5, 1e-12);
  // The object's matrix is kept separately in terrainMatrix; the parent matrix is the identity, as
  // the terrain sits at the top level.
  EXPECT_EQ(context.terrainMatrix, terrain->GetMg());
  EXPECT_EQ(context.parentMatrix, Matrix());

  // The mesh puts every cell where the grid mapping says it lies.
  AddOperator(ID_TEST_RAMP);
  // The cache is a polygon object whose point i belongs to cell i.
  auto* mesh = static_cast<PolygonObject*>(Build());
  ASSERT_NE(mesh, nullptr);
  const Grid2D<Float>& grid = Terrain()->GetTerrain();
  for (Int i = 0; i < grid.cellCount; ++i)
  {
    // Cell i sits at column i % width and row i / width; dividing by width - 1 and height - 1 maps
    // both to 0..1.
    const Vector uvh(static_cast<Float>(i % grid.width) / (grid.width - 1),
                     static_cast<Float>(i / grid.width) / (grid.height - 1), grid.cells[i]);
    const Vector expected = context.gridToObjectMatrix * uvh;
    EXPECT_NEAR((mesh->GetPointR()[i] - expected).GetLength(), 0.0, 1e-12) << i;
  }
}

TEST_F(TerrainObjectTest, CoreLockDiagnosticOnDestruction)
{
  const String diagnostic = "The CoreLock is still set while being destructed.";
  // Freeing an unlocked object must leave no diagnostic.
  BaseObject* unlocked = BaseObject::Alloc(ID_OGX_TERRAINOBJECT);
  BaseObject::Free(unlocked);
  EXPECT_FALSE(host::Diagnostics().Contains(diagnostic));

  BaseObject* locked = BaseObject::Alloc(ID_OGX_TERRAINOBJECT);
  ASSERT_NE(locked, nullptr);
  // The lock is taken and not released, so freeing the object must report it.
  locked->GetNodeData<TerrainObject>()->GetCellIndexLock().Lock();
  BaseObject::Free(locked);
  // Exactly one diagnostic line, this one.
  EXPECT_EQ(host::Diagnostics().GetLines(), std::vector<String>{diagnostic});
}

TEST_F(TerrainObjectTest, EffectiveResolution)
{
  struct Case
  {
    Int32 resolution;
    Float lod;
    Int32 cap;
    Int expected;
  };
  // The effective resolution is resolution times level of detail, truncated and held at the cap.
  // 333 x 0.5 = 166.5 gives 166, 5000 is held at 4000, and an overflowing or infinite product also
  // ends at the cap. A negative resolution, level of detail or cap, or a NaN level of detail,
  // gives -1.
  const Case cases[] = {
    {500, 0.5, 4000, 250},
    {5000, 1.0, 4000, 4000},
    {333, 0.5, 4000, 166},
    {4000, 1.0, 4000, 4000},
    {100, 0.0, 4000, 0},
    {std::numeric_limits<Int32>::max(), 1e300, 4000, 4000},
    {10, std::numeric_limits<Float>::infinity(), 4000, 4000},
    // Nothing a grid can be shaped from.
    {-1, 1.0, 4000, -1},
    {10, -0.5, 4000, -1},
    {10, 1.0, -5, -1},
    {10, std::numeric_limits<Float>::quiet_NaN(), 4000, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ComputeEffectiveResolution(c.resolution, c.lod, c.cap), c.expected)
      << c.resolution << " x " << c.lod << " cap " << c.cap;

  // Through the build: level of detail and the preferences' cap.
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, 8);
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_Z, 7);
  // 8 x 0.5 = 4, and 7 x 0.5 = 3.5 truncated to 3, give grids of 5 x 4 cells.
  ASSERT_NE(Build(0.5), nullptr);
  EXPECT_EQ(Terrain()->GetTerrain().width, 5);
  EXPECT_EQ(Terrain()->GetTerrain().height, 4);
  // The build made the missing preferences container (default cap 4000).
  EXPECT_NE(GetWorldContainerInstance()->GetContainerInstance(ID_OGX_PREFERENCES), nullptr);

  // Neither the cap nor the level of detail touches the object, and there is no operator below it to
  // notice the new shape: the build must still not hand back the mesh of the old resolution.
  SetCap(6);
  // With cap 6 both resolutions, 8 and 7, come down to 6: a 7 x 7 grid of 49 points, while the
  // sizes stay 40 x 20.
  BaseObject* capped = Build(1.0);
  ASSERT_NE(capped, nullptr);
  EXPECT_EQ(Terrain()->GetTerrain().width, 7);
  EXPECT_EQ(Terrain()->GetTerrain().height, 7);
  // sizeY holds the Z size.
  EXPECT_EQ(Terrain()->GetTerrain().sizeX, 40.0);
  EXPECT_EQ(Terrain()->GetTerrain().sizeY, 20.0);
  EXPECT_EQ(static_cast<PolygonObject*>(capped)->GetPointCount(), 49);
  // The same level of detail and cap again return the same cache object.
  EXPECT_EQ(Build(1.0), capped);
  // 8 x 0.25 = 2, and 7 x 0.25 = 1.75 truncated to 1, give 3 x 2 cells, below the cap of 6.
  ASSERT_NE(Build(0.25), nullptr);
  EXPECT_EQ(Terrain()->GetTerrain().width, 3);
  EXPECT_EQ(Terrain()->GetTerrain().height, 2);
}

TEST_F(TerrainObjectTest, NothingChangedReturnsTheCache)
{
  BaseObject* generator = AddOperator(ID_TEST_GENERATOR, 2.0);
  BaseObject* filter = AddOperator(ID_TEST_FILTER, 1.0);
  BaseObject* first = Build();
  ASSERT_NE(first, nullptr);
  // Each operator computes once for the first build.
  EXPECT_EQ(ogx_test::Control(generator).computeCount, 1);
  EXPECT_EQ(ogx_test::Control(filter).computeCount, 1);
  // With the generator at 2 and the filter at 1, cell 0 of the blended grid is 3.
  EXPECT_EQ(Terrain()->GetTerrain().cells[0], 3.0);
  // A baseline count of the generator's evaluation status texts, to show that the cached build
  // posts none.
  const Int evaluations = CountStatusTexts(GeLoadString(10071, generator->GetName()));
  const String info = Data().GetString(TERRAINOBJECT_INFO);

  // With nothing changed the build returns the very cache it made, without computing, reporting or
  // changing the info text.
  EXPECT_EQ(Build(), first);
  EXPECT_EQ(terrain->GetCache(), first);
  EXPECT_EQ(ogx_test::Control(generator).computeCount, 1);
  EXPECT_EQ(ogx_test::Control(filter).computeCount, 1);
  EXPECT_EQ(CountStatusTexts(GeLoadString(10071, generator->GetName())), evaluations);
  EXPECT_EQ(Data().GetString(TERRAINOBJECT_INFO), info);

  // A parameter of the terrain object itself: a new mesh from the cached outputs, blended again.
  Data().SetBool(TERRAINOBJECT_PHONG, false);
  // Turning phong off forces a new mesh, now without a phong tag, while neither operator computes
  // again and the blend still gives 3.
  BaseObject* second = Build();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->GetTag(Tphong), nullptr);
  EXPECT_EQ(ogx_test::Control(generator).computeCount, 1);
  EXPECT_EQ(ogx_test::Control(filter).computeCount, 1);
  EXPECT_EQ(Terrain()->GetTerrain().cells[0], 3.0);

  // A new resolution reshapes every operator's output.
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, 6);
  // A new resolution makes both operators compute a second time, and the grid is 7 cells wide.
  ASSERT_NE(Build(), nullptr);
  EXPECT_EQ(ogx_test::Control(generator).computeCount, 2);
  EXPECT_EQ(ogx_test::Control(filter).computeCount, 2);
  EXPECT_EQ(Terrain()->GetTerrain().width, 7);
}

namespace
{
// Everything a built mesh holds in its tags (type, and the records of variable tags), its own and
// those of the objects below it, in list order.
std::vector<std::pair<Int32, std::vector<std::byte>>> MeshContent(const BaseObject* op)
{
  // Tags in order: each object's own tags, then everything below it, depth first, then its next
  // sibling and what lies below that.
  std::vector<std::pair<Int32, std::vector<std::byte>>> out;
  for (; op; op = op->GetNext())
  {
    for (const BaseTag* tag = op->GetFirstTag(); tag; tag = tag->GetNext())
    {
      std::vector<std::byte> bytes;
      // Only variable tags carry records: the bytes copied are the data count times the size of
      // one record, taken from the low-level array. Other tags add their type with an empty byte
      // list.
      if (tag->IsInstanceOf(Tvariable))
      {
        const auto* v = static_cast<const VariableTag*>(tag);
        const auto* data = static_cast<const std::byte*>(v->GetLowlevelDataAddressR());
        bytes.assign(data, data + Int(v->GetDataCount()) * v->GetDataSize());
      }
      out.emplace_back(tag->GetType(), std::move(bytes));
    }
    // Recurses into the children before moving on to the next sibling.
    for (auto& entry : MeshContent(op->GetDown()))
      out.push_back(std::move(entry));
  }
  return out;
}
} // namespace

// Rebuilds of the same shape write their mesh into the arrays of the meshes they replaced (the host's
// record pool) and into the terrain grid they keep: each must give exactly the mesh that a first build
// of the same settings gives in fresh memory.
TEST_F(TerrainObjectTest, RebuildsInRecycledStorageGiveTheFreshMesh)
{
  struct Step
  {
    // The generator's value for this step.
    Float value;
    // The tessellation mode written to TERRAINOBJECT_TESSELATION.
    Int32 tessellation;
    // Whether the hull is on.
    Bool hull;
  };
  // Large enough (301 x 301 cells) that every mesh array is recycled; the steps alternate values and
  // layouts so that recycled storage always holds another mesh's records.
  const Step steps[] = {{1.0, 0, false}, {2.0, 0, true}, {3.0, 1, false}, {4.0, 2, true}, {5.0, 1, true},
                        {6.0, 1, false}, {7.0, 0, false}};
  // Applies one step to a terrain and its generator, for both the recycled terrain and the fresh
  // one, so their settings match; resolution 300 gives 301 x 301 cells.
  auto setUp = [](BaseObject* terrainObject, BaseObject* generator, const Step& step) {
    BaseContainer& data = terrainObject->GetDataInstanceRef();
    data.SetInt32(TERRAINOBJECT_RESOLUTION_X, 300);
    data.SetInt32(TERRAINOBJECT_RESOLUTION_Z, 300);
    data.SetInt32(TERRAINOBJECT_TESSELATION, step.tessellation);
    data.SetBool(TERRAINOBJECT_HULL, step.hull);
    generator->GetDataInstanceRef().SetFloat(TESTOPERATOR_VALUE, step.value);
  };
  // The ramp keeps its output; only the test generator's value changes from step to step.
  AddOperator(ID_TEST_RAMP);
  BaseObject* generator = AddOperator(ID_TEST_GENERATOR);
  // The point array of the previous step's fresh mesh, whose memory the host's pool may hand to
  // the next build here.
  const Vector* recycled = nullptr;
  Bool reused = false;
  for (const Step& step : steps)
  {
    setUp(terrain, generator, step);
    const BaseObject* mesh = Build();
    ASSERT_NE(mesh, nullptr);
    const auto content = MeshContent(mesh);
    // Set once any build here lands in the array the previous fresh mesh released. On the first
    // step the value compared against is null, so that step cannot count.
    reused = reused || static_cast<const PolygonObject*>(mesh)->GetPointR() == recycled;

    // The same settings built once in a document of their own, with nothing to recycle.
    BaseDocument* other = BaseDocument::Alloc();
    BaseObject* fresh = BaseObject::Alloc(ID_OGX_TERRAINOBJECT);
    ASSERT_TRUE(other->InsertObject(fresh, nullptr));
    fresh->GetDataInstanceRef().SetFloat(TERRAINOBJECT_SIZE_X, 40.0);
    fresh->GetDataInstanceRef().SetFloat(TERRAINOBJECT_SIZE_Z, 20.0);
    BaseObject* ramp = BaseObject::Alloc(ID_TEST_RAMP);
    BaseObject* freshGenerator = BaseObject::Alloc(ID_TEST_GENERATOR);
    ASSERT_TRUE(ramp->InsertUnderLast(fresh));
    ASSERT_TRUE(freshGenerator->InsertUnderLast(fresh));
    ramp->GetDataInstanceRef().SetFloat(TERRAINOPERATOR_HEIGHT, 1.0);
    freshGenerator->GetDataInstanceRef().SetFloat(TERRAINOPERATOR_HEIGHT, 1.0);
    setUp(fresh, freshGenerator, step);
    // Emptying the pool makes the fresh build allocate new memory, so it cannot reuse arrays
    // holding earlier records.
    host::FlushRecordStoragePool();
    HierarchyContext hh(other, 1.0, nullptr, BUILDFLAGS::NONE);
    const BaseObject* expected = host::BuildObjectCache(fresh, &hh);
    ASSERT_NE(expected, nullptr);
    // Every tag type and every byte of the variable tags must match between the recycled build and
    // the fresh one.
    EXPECT_TRUE(MeshContent(expected) == content) << "value " << step.value;
    // Freeing the other document recycles its mesh: the next step's build gets these arrays, which hold
    // this step's records.
    recycled = static_cast<const PolygonObject*>(expected)->GetPointR();
    BaseDocument::Free(other);
  }
  // At least one step must really have built into recycled storage, or the comparisons say nothing
  // about it.
  EXPECT_TRUE(reused);
}

TEST_F(TerrainObjectTest, FailingOperatorEndsTheBuild)
{
  BaseObject* generator = AddOperator(ID_TEST_GENERATOR);
  // The test generator fails its compute with this message.
  ogx_test::Control(generator).failCompute = true;
  ogx_test::Control(generator).failMessage = "Broken operator!";
  // A failed compute gives no cache, puts the operator's message on the console and sets the info
  // text to string 10028.
  EXPECT_EQ(Build(), nullptr);
  EXPECT_TRUE(host::Console().Contains("Broken operator!"));
  EXPECT_EQ(Data().GetString(TERRAINOBJECT_INFO), GeLoadString(10028));
  EXPECT_EQ(terrain->GetCache(), nullptr);

  ogx_test::Control(generator).failCompute = false;
  // With the failure cleared the same object builds again, and the info text changes.
  EXPECT_NE(Build(), nullptr);
  EXPECT_NE(Data().GetString(TERRAINOBJECT_INFO), GeLoadString(10028));
}

TEST_F(TerrainObjectTest, InvalidShapesStopTheBuild)
{
  struct Case
  {
    const char* name;
    Float sizeX;
    Int32 resolutionX;
    Int32 cap;
  };
  // Each case has exactly one bad value among size X, resolution X and cap. All three are written
  // every time, so a case does not inherit the previous one's fault.
  const Case cases[] = {
    {"negative size", -5.0, 4, 4000},
    {"size 0", 0.0, 4, 4000},
    {"negative resolution", 40.0, -3, 4000},
    {"resolution -1 (a grid without columns)", 40.0, -1, 4000},
    {"negative cap", 40.0, 4, -10},
  };
  AddOperator(ID_TEST_GENERATOR);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Logs are cleared so that GetLast reads this build's message.
    host::ResetLogs();
    Data().SetFloat(TERRAINOBJECT_SIZE_X, c.sizeX);
    Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, c.resolutionX);
    SetCap(c.cap);
    EXPECT_EQ(Build(), nullptr);
    EXPECT_EQ(host::Console().GetLast(), "Invalid grid initialization arguments!");
    // A failed shape also leaves the grid empty.
    EXPECT_EQ(Terrain()->GetTerrain().cellCount, 0);
  }
  // And back to a sound shape.
  Data().SetFloat(TERRAINOBJECT_SIZE_X, 40.0);
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, 4);
  SetCap(4000);
  // Sound values build again.
  EXPECT_NE(Build(), nullptr);
}

TEST_F(TerrainObjectTest, EdgeFalloffInTheBuild)
{
  AddOperator(ID_TEST_GENERATOR, 3.0);
  Data().SetBool(TERRAINOBJECT_EDGE_FALLOFF, true);
  // The edge height of -4 lies below the generator's 3.
  Data().SetFloat(TERRAINOBJECT_EDGE_HEIGHT, -4.0);
  auto* mesh = static_cast<PolygonObject*>(Build());
  ASSERT_NE(mesh, nullptr);
  const Grid2D<Float>& grid = Terrain()->GetTerrain();
  // The corner cell is pulled to the edge height, while the centre cell keeps the operator's 3.
  EXPECT_EQ(grid.cells[0], -4.0);
  EXPECT_EQ(grid.cells[12], 3.0);   // the centre of 5 x 5
  // Point 0 follows cell 0.
  EXPECT_EQ(mesh->GetPointR()[0].y, -4.0);
  // The border lies at the edge height, below everything the operator made: the range reaches it.
  EXPECT_EQ(grid.min, -4.0);
  EXPECT_EQ(grid.max, 3.0);
  Vector mp;
  Vector rad;
  Terrain()->GetBoundingBox(terrain, &mp, &rad);
  // With a range of -4 to 3 the centre is at (-4 + 3) / 2 = -0.5 and the height radius is 7 / 2 =
  // 3.5.
  EXPECT_EQ(mp, Vector(0.0, -0.5, 0.0));
  EXPECT_EQ(rad.y, 3.5);
}

TEST_F(TerrainObjectTest, HullInTheBuild)
{
  AddOperator(ID_TEST_RAMP);
  // Resolution 2 gives 3 x 3 cells, numbered 0 to 8 row by row.
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, 2);
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_Z, 2);
  Data().SetBool(TERRAINOBJECT_HULL, true);
  Data().SetFloat(TERRAINOBJECT_HULL_DEPTH, 10.0);
  auto* mesh = static_cast<PolygonObject*>(Build());
  ASSERT_NE(mesh, nullptr);
  const BaseArray<Int32>& ring = Terrain()->GetBorderRing();
  // The ring walks the outer cells once: along the first row, down the last column, back along the
  // last row and up the first column. It repeats its start, so 8 border cells give 9 entries.
  const Int32 expected[] = {0, 1, 2, 5, 8, 7, 6, 3, 0};
  ASSERT_EQ(ring.GetCount(), 9);
  for (Int k = 0; k < 9; ++k)
    EXPECT_EQ(ring[k], expected[k]);

  auto* hull = static_cast<PolygonObject*>(mesh->GetDown());
  ASSERT_NE(hull, nullptr);
  // One hull polygon per border edge: 8.
  EXPECT_EQ(hull->GetPolygonCount(), 8);
  EXPECT_EQ(hull->GetName(), GeLoadString(10085));
  // The hull's point 8 lies at minus the depth.
  EXPECT_EQ(hull->GetPointR()[8].y, -10.0);
  // The hull object is sent MSG_UPDATE.
  EXPECT_TRUE(HasMessage(hull, MSG_UPDATE));
  // The range reaches the hull's bottom.
  EXPECT_EQ(Terrain()->GetTerrain().min, -10.0);
  Vector mp;
  Vector rad;
  Terrain()->GetBoundingBox(terrain, &mp, &rad);
  // Range -10 to 15: the centre is (-10 + 15) / 2 = 2.5 and the height radius 25 / 2 = 12.5.
  EXPECT_EQ(mp.y, 2.5);
  EXPECT_EQ(rad.y, 12.5);

  // No hull on a planet.
  Data().SetBool(TERRAINOBJECT_PLANET, true);
  // Planet mode drops the hull child, and the range falls back to the ramp's own minimum of -5.
  Data().SetFloat(TERRAINOBJECT_PLANET_RADIUS, 100.0);
  mesh = static_cast<PolygonObject*>(Build());
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetDown(), nullptr);
  EXPECT_EQ(Terrain()->GetTerrain().min, -5.0);
}

TEST_F(TerrainObjectTest, PlanetInTheBuild)
{
  AddOperator(ID_TEST_RAMP);
  Data().SetBool(TERRAINOBJECT_PLANET, true);
  Data().SetFloat(TERRAINOBJECT_PLANET_RADIUS, 30.0);
  // Outside, the sphere's centre is one radius below the origin and heights add to the radius.
  // Inside, it is one radius above and heights subtract. The ramp's cell 0 at -5 lies 25 from the
  // centre outside and 35 inside.
  for (const Bool inside : {false, true})
  {
    Data().SetBool(TERRAINOBJECT_PLANET_INSIDE, inside);
    auto* mesh = static_cast<PolygonObject*>(Build());
    ASSERT_NE(mesh, nullptr);
    const Vector centre(0.0, inside ? 30.0 : -30.0, 0.0);
    const Grid2D<Float>& grid = Terrain()->GetTerrain();
    for (Int i = 0; i < grid.cellCount; ++i)
    {
      const Float expected = inside ? 30.0 - grid.cells[i] : 30.0 + grid.cells[i];
      EXPECT_NEAR((mesh->GetPointR()[i] - centre).GetLength(), expected, 1e-9) << i;
    }
  }
}

TEST_F(TerrainObjectTest, IsoparmsAndPhong)
{
  AddOperator(ID_TEST_RAMP);
  auto* mesh = static_cast<PolygonObject*>(Build());
  ASSERT_NE(mesh, nullptr);
  // Without BUILDFLAGS::ISOPARM no isoparm line object is made; the phong tag is there by default.
  EXPECT_EQ(mesh->GetIsoparm(), nullptr);
  EXPECT_NE(mesh->GetTag(Tphong), nullptr);
  EXPECT_TRUE(HasMessage(mesh, MSG_UPDATE));

  // Three inner lines on a 5 x 5 grid: every row and every column.
  Data().SetFloat(TERRAINOBJECT_EDGE_HEIGHT, 1.0);   // something changed, so the next build is a new one
  // Isoparm count 3 with the isoparm flag set.
  mesh = static_cast<PolygonObject*>(Build(1.0, BUILDFLAGS::ISOPARM));
  ASSERT_NE(mesh, nullptr);
  LineObject* iso = mesh->GetIsoparm();
  ASSERT_NE(iso, nullptr);
  // 5 rows and 5 columns give 10 segments of 5 points each, 50 in all.
  EXPECT_EQ(iso->GetSegmentCount(), 10);
  EXPECT_EQ(iso->GetPointCount(), 50);
  // The isoparm points equal the mesh points, checked here at index 5.
  EXPECT_EQ(iso->GetPointR()[5], mesh->GetPointR()[5]);

  // A negative count gives only the border lines.
  Data().SetInt32(TERRAINOBJECT_ISOPARMS, -3);
  mesh = static_cast<PolygonObject*>(Build(1.0, BUILDFLAGS::ISOPARM));
  ASSERT_NE(mesh, nullptr);
  ASSERT_NE(mesh->GetIsoparm(), nullptr);
  // Only the four border segments.
  EXPECT_EQ(mesh->GetIsoparm()->GetSegmentCount(), 4);

  // Tessellation reaches the plane.
  Data().SetInt32(TERRAINOBJECT_TESSELATION, static_cast<Int32>(PLANETESSELATIONMODE::TRIS2));
  mesh = static_cast<PolygonObject*>(Build());
  ASSERT_NE(mesh, nullptr);
  // The 16 quads become 32 polygons.
  EXPECT_EQ(mesh->GetPolygonCount(), 32);
}

TEST_F(TerrainObjectTest, MemoryText)
{
  AddOperator(ID_TEST_GENERATOR);
  auto* mesh = static_cast<PolygonObject*>(Build());
  ASSERT_NE(mesh, nullptr);
  // 25 cells, 16 quads: grid 8 per cell + 520, the mesh 1, four tags 1 each, points 24, polygons 16 and
  // UVWs 96 bytes apiece.
  const Int expected = 8 * 25 + 520 + 1 + 4 + 24 * 25 + 16 * 16 + 96 * 16;
  EXPECT_EQ(GetTerrainMemoryUsage(*Terrain(), mesh), expected);
  // Without a mesh only the grid's part counts: 720.
  EXPECT_EQ(GetTerrainMemoryUsage(*Terrain(), nullptr), 8 * 25 + 520);
  const Int queueMemory = Terrain()->GetQueue().GetMemoryUsage();
  EXPECT_GT(queueMemory, 0);
  // The info text formats the queue's memory plus the terrain's.
  EXPECT_EQ(Data().GetString(TERRAINOBJECT_INFO), FormatMemoryText(static_cast<UInt>(queueMemory + expected)));
}

TEST_F(TerrainObjectTest, HudIsToldAboutTheRebuild)
{
  // The hook is registered before the build, so the document has one to find.
  ASSERT_TRUE(RegisterSceneHookPlugin(ID_OGX_TERRAINHUD_SCENEHOOK, "HUD", 0, TestHud::Alloc, 0, 0));
  AddOperator(ID_TEST_GENERATOR);
  ASSERT_NE(Build(), nullptr);
  BaseSceneHook* hud = doc->FindSceneHook(ID_OGX_TERRAINHUD_SCENEHOOK);
  ASSERT_NE(hud, nullptr);
  // The build tells the HUD hook with MSG_UPDATE.
  EXPECT_TRUE(HasMessage(hud, MSG_UPDATE));
}

TEST_F(TerrainObjectTest, CellPointIndexAgainstBruteForce)
{
  // 20 x 12 over 100 x 60: the cells are 5 apart in both directions, 21 x 13 = 273 of them.
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, 20);
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_Z, 12);
  Data().SetFloat(TERRAINOBJECT_SIZE_X, 100.0);
  Data().SetFloat(TERRAINOBJECT_SIZE_Z, 60.0);
  terrain->SetName("Valley");
  ASSERT_NE(Build(), nullptr);
  const Grid2D<Float>& grid = Terrain()->GetTerrain();
  ASSERT_EQ(grid.cellCount, 21 * 13);

  // The first request builds the index, releases the lock and posts one status text with the
  // object's name.
  Result<PointIndex*> index = Terrain()->GetCellPointIndex(terrain);
  ASSERT_TRUE(index.IsOk()) << index.GetError().GetText();
  EXPECT_FALSE(Terrain()->GetCellIndexLock().IsLocked());
  EXPECT_EQ(index.GetValue()->GetPointCount(), grid.cellCount);
  EXPECT_EQ(CountStatusTexts(GeLoadString(10072, String("Valley"))), 1);

  // Brute-force positions in object space. x runs from -50 at column 0 to 50 at column 20, z from
  // 30 at row 0 down to -30 at row 12, and y is 0; cell 272 sits at (50, 0, -30).
  std::vector<Vector> cells;
  for (Int i = 0; i < grid.cellCount; ++i)
    cells.emplace_back(static_cast<Float>(i % 21) / 20.0 * 100.0 - 50.0, 0.0,
                       30.0 - static_cast<Float>(i / 21) / 12.0 * 60.0);

  // A fixed seed, so the queries are the same on every run.
  std::mt19937 rng(5);
  std::uniform_real_distribution<Float> qx(-60.0, 60.0);
  std::uniform_real_distribution<Float> qz(-40.0, 40.0);
  std::uniform_real_distribution<Float> qy(-3.0, 3.0);
  BaseArray<PointIndexNearest> found;
  // Radii from 0 up to one larger than the whole grid.
  for (const Float radius : {0.0, 2.0, 7.5, 20.0, 1000.0})
  {
    for (Int k = 0; k < 40; ++k)
    {
      // Some queries sit exactly on cells (radius 0 must find exactly that one).
      const Vector q = k % 4 == 0 ? cells[static_cast<std::size_t>(k * 7 % grid.cellCount)]
                                  : Vector(qx(rng), qy(rng), qz(rng));
      // The first argument picks which per-thread query state the search uses.
      ASSERT_TRUE(index.GetValue()->FindInRadius(0, q, radius, found).IsOk());
      std::vector<std::pair<Int, Float>> got;
      for (const PointIndexNearest& n : found)
        got.emplace_back(n.node->GetIndex(), n.squaredDistance);
      // Sorted by cell index, the order in which the brute force fills its list.
      std::sort(got.begin(), got.end());
      std::vector<std::pair<Int, Float>> want;
      for (Int i = 0; i < grid.cellCount; ++i)
      {
        const Float d2 = (cells[static_cast<std::size_t>(i)] - q).GetSquaredLength();
        // Inclusive, so a cell exactly at the radius counts.
        if (d2 <= radius * radius)
          want.emplace_back(i, d2);
      }
      ASSERT_EQ(got.size(), want.size()) << "radius " << radius << " query " << k;
      for (std::size_t j = 0; j < got.size(); ++j)
      {
        EXPECT_EQ(got[j].first, want[j].first);
        EXPECT_NEAR(got[j].second, want[j].second, 1e-9);
      }
      // A query on a cell with radius 0 finds only that cell, since its neighbours are 5 away.
      if (radius == 0.0 && k % 4 == 0)
      {
        EXPECT_EQ(got.size(), 1u);
      }
    }
  }

  // No change of the grid: the same index at once, not built again.
  Result<PointIndex*> again = Terrain()->GetCellPointIndex(terrain);
  ASSERT_TRUE(again.IsOk());
  // The same index object comes back, and the status count stays at 1.
  EXPECT_EQ(again.GetValue(), index.GetValue());
  EXPECT_EQ(CountStatusTexts(GeLoadString(10072, String("Valley"))), 1);

  // A new shape: a new index over it.
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, 10);
  // Resolution 10 over the same sizes gives 11 x 13 = 143 cells; the key records columns, rows,
  // count and both sizes.
  ASSERT_NE(Build(), nullptr);
  again = Terrain()->GetCellPointIndex(terrain);
  ASSERT_TRUE(again.IsOk());
  EXPECT_EQ(again.GetValue()->GetPointCount(), 11 * 13);
  EXPECT_EQ(Terrain()->GetCellIndexKey(), (TerrainObject::CellIndexKey{11, 13, 143, 100.0, 60.0}));
  EXPECT_EQ(CountStatusTexts(GeLoadString(10072, String("Valley"))), 2);

  // Without an object the status names the terrain by its type name.
  Terrain()->InvalidateCellPointIndex();
  // Invalidating resets the key to its default. An update with a null object then names the
  // terrain by string 10000.
  EXPECT_EQ(Terrain()->GetCellIndexKey(), TerrainObject::CellIndexKey());
  ASSERT_TRUE(Terrain()->UpdateCellPointIndex(nullptr).IsOk());
  EXPECT_EQ(CountStatusTexts(GeLoadString(10072, GeLoadString(10000))), 1);
}

TEST_F(TerrainObjectTest, CellPointIndexErrorsAndThreads)
{
  ASSERT_NE(Build(), nullptr);
  // The search stacks cannot be had: the error comes back, the lock is free and the next call builds.
  {
    // The first allocation fails: the index reports OUT_OF_MEMORY, the lock is released and the
    // key reset, so the next call builds from scratch.
    host::ScopedAllocationFailure fail(1);
    Result<PointIndex*> failed = Terrain()->GetCellPointIndex(terrain);
    ASSERT_TRUE(failed.IsError());
    EXPECT_EQ(failed.GetError().GetKind(), ERRORKIND::OUT_OF_MEMORY);
  }
  EXPECT_FALSE(Terrain()->GetCellIndexLock().IsLocked());
  EXPECT_EQ(Terrain()->GetCellIndexKey(), TerrainObject::CellIndexKey());
  // Points that cannot be stored (the allocation after the stacks') leave no key behind either.
  {
    // This time the second allocation fails; the lock is again free and the key back at its
    // default.
    host::ScopedAllocationFailure fail(2);
    EXPECT_TRUE(Terrain()->GetCellPointIndex(terrain).IsError());
  }
  EXPECT_FALSE(Terrain()->GetCellIndexLock().IsLocked());
  EXPECT_EQ(Terrain()->GetCellIndexKey(), TerrainObject::CellIndexKey());

  // Several threads asking at once: one builds, all get the same complete index.
  host::ResetLogs();
  // Eight threads.
  constexpr Int THREADS = 8;
  std::vector<PointIndex*> results(THREADS, nullptr);
  std::atomic<Int> go{0};
  std::vector<std::thread> threads;
  for (Int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      // Each thread counts itself in and spins until all eight have, so the calls start as close
      // together as possible.
      go.fetch_add(1);
      while (go.load() < THREADS)
      {
      }
      Result<PointIndex*> r = Terrain()->GetCellPointIndex(terrain);
      // A failed call stores null, which the checks below reject.
      results[static_cast<std::size_t>(t)] = r.IsOk() ? r.GetValue() : nullptr;
    });
  for (std::thread& t : threads)
    t.join();
  for (PointIndex* p : results)
  {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, results[0]);
  }
  // The default 5 x 5 grid gives 25 points, with one build status in all.
  EXPECT_EQ(results[0]->GetPointCount(), 25);
  EXPECT_EQ(CountStatusTexts(GeLoadString(10072, terrain->GetName())), 1);
}

// The thread count is not part of the index's key: when the host's pool grows after the build, the
// index keeps its points but gets a query state for every thread, so the new workers find cells too.
TEST_F(TerrainObjectTest, CellPointIndexFollowsTheThreadCount)
{
  // The host's pool has 2 threads when the index is built.
  host::SetThreadCount(2);
  ASSERT_NE(Build(), nullptr);
  Result<PointIndex*> index = Terrain()->GetCellPointIndex(terrain);
  ASSERT_TRUE(index.IsOk());
  EXPECT_EQ(index.GetValue()->GetThreadCount(), 2);
  BaseArray<PointIndexNearest> found;
  // Thread slot 5 lies beyond the two query states, so the search succeeds with nothing found.
  ASSERT_TRUE(index.GetValue()->FindInRadius(5, Vector(), 1000.0, found).IsOk());
  EXPECT_TRUE(found.IsEmpty());

  // The pool grows to 6; the next request keeps the same index and points and only adds query
  // states.
  host::SetThreadCount(6);
  Result<PointIndex*> again = Terrain()->GetCellPointIndex(terrain);
  // Reset right away, so a failing assertion below cannot leave the host at 6 threads.
  host::SetThreadCount(0);
  ASSERT_TRUE(again.IsOk());
  EXPECT_EQ(again.GetValue(), index.GetValue());
  EXPECT_EQ(again.GetValue()->GetThreadCount(), 6);
  EXPECT_EQ(CountStatusTexts(GeLoadString(10072, terrain->GetName())), 1);   // not built again
  ASSERT_TRUE(again.GetValue()->FindInRadius(5, Vector(), 1000.0, found).IsOk());
  // Slot 5 now exists, and a radius of 1000 covers all 25 cells of the 40 x 20 grid.
  EXPECT_EQ(found.GetCount(), 25);
}

TEST_F(TerrainObjectTest, ParameterChanges)
{
  TerrainObject* t = Terrain();
  // Keep density off: a size sets the densities.
  Data().SetFloat(TERRAINOBJECT_SIZE_X, 500.0);
  Data().SetFloat(TERRAINOBJECT_SIZE_Z, 250.0);
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, 500);
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_Z, 100);
  // Density is resolution over size: 500 / 500 = 1 in X and 100 / 250 = 0.4 in Z. The resolution
  // is left as set.
  EXPECT_TRUE(SendPostSet(TERRAINOBJECT_SIZE_X));
  EXPECT_EQ(t->GetCellDensityX(), 1.0);
  EXPECT_EQ(t->GetCellDensityZ(), 0.4);
  EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_X), 500);

  // Keep density on: a new size brings the resolution with it.
  Data().SetBool(TERRAINOBJECT_KEEP_DENSITY, true);
  // The switch change is posted like a user edit.
  EXPECT_TRUE(SendPostSet(TERRAINOBJECT_KEEP_DENSITY));
  Data().SetFloat(TERRAINOBJECT_SIZE_X, 1000.0);
  // 1 x 1000 gives resolution X 1000; resolution Z stays 100, since its size did not change.
  EXPECT_TRUE(SendPostSet(TERRAINOBJECT_SIZE_X));
  EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_X), 1000);
  EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_Z), 100);
  Data().SetFloat(TERRAINOBJECT_SIZE_Z, 375.0);
  EXPECT_TRUE(SendPostSet(TERRAINOBJECT_SIZE_Z));
  // 0.4 x 375 = 150.
  EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_Z), 150);

  // A resolution set by the user becomes the density.
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, 250);
  EXPECT_TRUE(SendPostSet(TERRAINOBJECT_RESOLUTION_X));
  // 250 / 1000 = 0.25.
  EXPECT_EQ(t->GetCellDensityX(), 0.25);

  // Sizes of 0 or less keep the density and the resolution; products beyond Int32 are clamped.
  Data().SetFloat(TERRAINOBJECT_SIZE_X, 0.0);
  EXPECT_TRUE(SendPostSet(TERRAINOBJECT_SIZE_X));
  EXPECT_EQ(t->GetCellDensityX(), 0.25);
  // A zero size changes neither the density nor the resolution.
  EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_X), 250);
  Data().SetFloat(TERRAINOBJECT_SIZE_X, -40.0);
  EXPECT_TRUE(SendPostSet(TERRAINOBJECT_SIZE_X));
  EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_X), 250);
  Data().SetFloat(TERRAINOBJECT_SIZE_X, 1e300);
  EXPECT_TRUE(SendPostSet(TERRAINOBJECT_SIZE_X));
  // 0.25 x 1e300 exceeds Int32 and is held at its maximum.
  EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_X), std::numeric_limits<Int32>::max());
  Data().SetFloat(TERRAINOBJECT_SIZE_X, std::numeric_limits<Float>::infinity());
  // Resolution 77 is set beforehand; an infinite size leaves it untouched.
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, 77);
  EXPECT_TRUE(SendPostSet(TERRAINOBJECT_SIZE_X));
  EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_X), 77);

  // Keep density off with a size of 0: the density does not become infinite.
  Data().SetBool(TERRAINOBJECT_KEEP_DENSITY, false);
  Data().SetFloat(TERRAINOBJECT_SIZE_X, 0.0);
  EXPECT_TRUE(SendPostSet(TERRAINOBJECT_SIZE_X));
  // With keep density off, a zero size leaves the density at 0.25 rather than dividing by zero.
  EXPECT_TRUE(std::isfinite(t->GetCellDensityX()));
  EXPECT_EQ(t->GetCellDensityX(), 0.25);
}

TEST_F(TerrainObjectTest, KeepDensityComesBackToTheRecordedResolution)
{
  // 29 / 700 x 700 is 28.999999999999996 in doubles: a density kept as the quotient loses a cell when
  // the same size is entered again. Each step sets size X and expects resolution X.
  struct Step
  {
    Float size;
    Int32 resolution;
  };
  struct Case
  {
    const char* name;
    Int32 resolution;
    Float size;
    std::vector<Step> steps;
  };
  // Sizes are scaled by the density the resolution post-set recorded, truncated, not by the last
  // truncated resolution. For 29 at 700, size 100 gives 4.14, so 4, and going back to 700 gives
  // 29, not 4 x 7 = 28. For 3 at 10, sizes 7 and 33 give 2 and 9, and 10 gives 3 again. For 1000
  // at 3000, size 2999 gives 999.67, so 999.
  const Case cases[] = {
    {"the same size again", 29, 700.0, {{700.0, 29}, {700.0, 29}}},
    {"away and back", 29, 700.0, {{100.0, 4}, {700.0, 29}, {1400.0, 58}, {700.0, 29}}},
    {"the exact quotient truncated", 3, 10.0, {{7.0, 2}, {33.0, 9}, {10.0, 3}}},
    {"sizes that do not divide", 1000, 3000.0, {{1000.0, 333}, {3000.0, 1000}, {2999.0, 999}}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Data().SetBool(TERRAINOBJECT_KEEP_DENSITY, false);
    Data().SetFloat(TERRAINOBJECT_SIZE_X, c.size);
    Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, c.resolution);
    // Posting the resolution with keep density off records resolution over size as the density.
    ASSERT_TRUE(SendPostSet(TERRAINOBJECT_RESOLUTION_X));
    Data().SetBool(TERRAINOBJECT_KEEP_DENSITY, true);
    ASSERT_TRUE(SendPostSet(TERRAINOBJECT_KEEP_DENSITY));
    for (const Step& step : c.steps)
    {
      Data().SetFloat(TERRAINOBJECT_SIZE_X, step.size);
      ASSERT_TRUE(SendPostSet(TERRAINOBJECT_SIZE_X));
      EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_X), step.resolution) << "size " << step.size;
    }
  }
}

TEST_F(TerrainObjectTest, PlanetRadiusFollowsTheSize)
{
  struct Case
  {
    Float sizeX, sizeZ, radius;
    Int32 changed;
    Float expected;
  };
  // On a size or radius change the radius is raised to the smaller size when it lies below it: 50
  // becomes 100 and then 80, 150 is kept above 100, and 10 becomes 100. A hull change leaves 10
  // alone.
  const Case cases[] = {
    {100.0, 200.0, 50.0, TERRAINOBJECT_SIZE_X, 100.0},
    {100.0, 80.0, 50.0, TERRAINOBJECT_SIZE_X, 80.0},
    {100.0, 200.0, 150.0, TERRAINOBJECT_SIZE_Z, 150.0},
    {100.0, 200.0, 10.0, TERRAINOBJECT_PLANET_RADIUS, 100.0},
    {100.0, 200.0, 10.0, TERRAINOBJECT_HULL, 10.0},
  };
  for (const Case& c : cases)
  {
    Data().SetFloat(TERRAINOBJECT_SIZE_X, c.sizeX);
    Data().SetFloat(TERRAINOBJECT_SIZE_Z, c.sizeZ);
    Data().SetFloat(TERRAINOBJECT_PLANET_RADIUS, c.radius);
    EXPECT_TRUE(SendPostSet(c.changed));
    EXPECT_EQ(Data().GetFloat(TERRAINOBJECT_PLANET_RADIUS), c.expected) << c.changed;
  }
  // A radius change leaves the densities alone.
  EXPECT_EQ(Terrain()->GetCellDensityX(), 0.04);   // from the SIZE_Z case: 4 / 100
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, 50);
  // A radius post-set with resolution X now at 50 leaves the density at 4 / 100.
  EXPECT_TRUE(SendPostSet(TERRAINOBJECT_PLANET_RADIUS));
  EXPECT_EQ(Terrain()->GetCellDensityX(), 0.04);
}

TEST_F(TerrainObjectTest, ResolutionCap)
{
  SetCap(4000);
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, 6000);
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_Z, 300);
  // The check-update message clamps each resolution to the cap on its own: X 6000 to 4000, while Z
  // 300 is kept.
  EXPECT_TRUE(terrain->Message(MSG_DESCRIPTION_CHECKUPDATE));
  EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_X), 4000);
  EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_Z), 300);

  // The preferences changed: the object checks itself.
  SetCap(250);
  // A preferences change makes the object send itself MSG_DESCRIPTION_CHECKUPDATE, which clamps
  // both resolutions to 250.
  EXPECT_TRUE(terrain->Message(MSG_OGX_PREFERENCES_CHANGED));
  EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_X), 250);
  EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_Z), 250);
  EXPECT_TRUE(HasMessage(terrain, MSG_DESCRIPTION_CHECKUPDATE));

  // Only the document information of a load.
  SetCap(100);
  DocumentInfoData merge{MSG_DOCUMENTINFO_TYPE_MERGE, doc};
  // A merge leaves 250, even though it is above the new cap of 100.
  terrain->Message(MSG_DOCUMENTINFO, &merge);
  EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_X), 250);
  DocumentInfoData load{MSG_DOCUMENTINFO_TYPE_LOAD, doc};
  // A load clamps the resolution to 100.
  terrain->Message(MSG_DOCUMENTINFO, &load);
  EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_X), 100);
  // The message is still handled when it carries no data.
  EXPECT_TRUE(terrain->Message(MSG_DOCUMENTINFO, nullptr));

  // A missing preferences container is made, and the default cap applies.
  host::ResetWorldContainer();
  // With the world container reset, check-update creates the preferences container and clamps 5000
  // to the default 4000.
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, 5000);
  terrain->Message(MSG_DESCRIPTION_CHECKUPDATE);
  EXPECT_EQ(Data().GetInt32(TERRAINOBJECT_RESOLUTION_X), 4000);
  EXPECT_NE(GetWorldContainerInstance()->GetContainerInstance(ID_OGX_PREFERENCES), nullptr);
}

TEST_F(TerrainObjectTest, ExportHeightsAndSlopes)
{
  AddOperator(ID_TEST_RAMP);
  // A name with a dot, which the proposed file name keeps.
  terrain->SetName("Ridge.v2");
  ASSERT_NE(Build(), nullptr);
  const Grid2D<Float>& grid = Terrain()->GetTerrain();

  // The next file dialog is answered with this path.
  host::QueueFileSelectAnswer(TempFile("heights.tif"));
  // One confirmed save dialog, titled with string 10029 and suffix tif, proposing a name built
  // from the object's name and string 10030.
  EXPECT_TRUE(SendCommand(TERRAINOBJECT_EXPORT));
  ASSERT_EQ(host::GetFileSelects().size(), 1u);
  const host::FileSelectRecord record = host::GetFileSelects()[0];
  EXPECT_EQ(record.title, GeLoadString(10029));
  EXPECT_EQ(record.proposedName, "Terrain_Ridge.v2_" + GeLoadString(10030) + ".tif");
  EXPECT_EQ(record.suffix, "tif");
  EXPECT_EQ(record.mode, FILESELECT::SAVE);
  EXPECT_TRUE(record.confirmed);

  BaseBitmap* heights = BaseBitmap::Alloc();
  // Reads back a grey float image the size of the grid.
  ASSERT_EQ(heights->Init(TempFile("heights.tif")), IMAGERESULT::OK);
  ASSERT_TRUE(heights->IsGreyFloat());
  ASSERT_EQ(heights->GetBw(), grid.width);
  ASSERT_EQ(heights->GetBh(), grid.height);
  for (Int i = 0; i < grid.cellCount; ++i)
  {
    // Heights are normalised by the ramp's range, (h + 5) / 20, so -5 maps to 0 and 15 to 1; the
    // tolerance of 1e-6 allows for single-precision storage.
    const Float expected = (grid.cells[i] + 5.0) / 20.0;
    EXPECT_NEAR(heights->GetGreyFloat(static_cast<Int32>(i % grid.width), static_cast<Int32>(i / grid.width)),
                expected, 1e-6)
      << i;
  }
  BaseBitmap::Free(heights);

  // The slope map: the angle of each cell's normal to the up direction, over a right angle.
  Data().SetInt32(TERRAINOBJECT_EXPORT_MODE, TERRAINOBJECT_EXPORT_MODE_SLOPES);
  // The slope map goes to a second file, proposed with string 10031.
  host::QueueFileSelectAnswer(TempFile("slopes.tif"));
  EXPECT_TRUE(SendCommand(TERRAINOBJECT_EXPORT));
  EXPECT_EQ(host::GetFileSelects().back().proposedName, "Terrain_Ridge.v2_" + GeLoadString(10031) + ".tif");
  BaseBitmap* slopes = BaseBitmap::Alloc();
  ASSERT_EQ(slopes->Init(TempFile("slopes.tif")), IMAGERESULT::OK);
  std::vector<Float> slopeValues;
  for (Int i = 0; i < grid.cellCount; ++i)
  {
    const Vector n = grid.GetNormal(i % grid.width, i / grid.width);
    // atan2 of the normal's horizontal length and its y, over pi / 2, gives 0 for flat ground and
    // 1 for vertical; the map then stretches the lowest value to 0 and the highest to 1.
    slopeValues.push_back(std::atan2(std::sqrt(n.x * n.x + n.z * n.z), n.y) / (M_PI / 2.0));
  }
  const Float lo = *std::min_element(slopeValues.begin(), slopeValues.end());
  const Float hi = *std::max_element(slopeValues.begin(), slopeValues.end());
  // The ramp must give differing slopes, or the stretch below would divide by zero.
  ASSERT_GT(hi - lo, 0.0);
  for (Int i = 0; i < grid.cellCount; ++i)
    EXPECT_NEAR(slopes->GetGreyFloat(static_cast<Int32>(i % grid.width), static_cast<Int32>(i / grid.width)),
                (slopeValues[static_cast<std::size_t>(i)] - lo) / (hi - lo), 1e-5)
      << i;
  BaseBitmap::Free(slopes);
  // A successful export opens no message dialog.
  EXPECT_TRUE(host::GetMessageDialogs().empty());
}

TEST_F(TerrainObjectTest, ExportEdgeCases)
{
  // Fewer than 8 cells: nothing to export.
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, 1);
  // Resolution 1 gives 2 x 2 = 4 cells, fewer than 8, so no dialog opens at all.
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_Z, 1);
  ASSERT_NE(Build(), nullptr);
  host::QueueFileSelectAnswer(TempFile("none.tif"));
  EXPECT_TRUE(SendCommand(TERRAINOBJECT_EXPORT));
  EXPECT_TRUE(host::GetFileSelects().empty());
  // Resets the host's dialog state before the next export.
  host::ResetDialogs();

  // A flat terrain's slope map is all zero.
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_X, 4);
  Data().SetInt32(TERRAINOBJECT_RESOLUTION_Z, 4);
  Data().SetInt32(TERRAINOBJECT_EXPORT_MODE, TERRAINOBJECT_EXPORT_MODE_SLOPES);
  // With no operator the 5 x 5 grid is flat.
  ASSERT_NE(Build(), nullptr);
  host::QueueFileSelectAnswer(TempFile("flat.tif"));
  EXPECT_TRUE(SendCommand(TERRAINOBJECT_EXPORT));
  BaseBitmap* flat = BaseBitmap::Alloc();
  ASSERT_EQ(flat->Init(TempFile("flat.tif")), IMAGERESULT::OK);
  // Checks every pixel of the 5 x 5 map.
  for (Int32 y = 0; y < 5; ++y)
    for (Int32 x = 0; x < 5; ++x)
      EXPECT_EQ(flat->GetGreyFloat(x, y), 0.0f);
  BaseBitmap::Free(flat);

  // A path separator in the object's name stays in the file name, not in the path.
  terrain->SetName("North/South");
  // The answer here is a directory, and the map is written into it under the proposed name.
  host::QueueFileSelectDirectoryAnswer(Url(_tmp));
  EXPECT_TRUE(SendCommand(TERRAINOBJECT_EXPORT));
  // The slash becomes an underscore in the proposed name.
  EXPECT_EQ(host::GetFileSelects().back().proposedName, "Terrain_North_South_" + GeLoadString(10031) + ".tif");
  EXPECT_TRUE(std::filesystem::exists(_tmp / ("Terrain_North_South_" + GeLoadString(10031) + ".tif")));

  // Cancelled: no file, no complaint.
  host::QueueFileSelectCancel();
  // A cancelled dialog is recorded as unconfirmed.
  EXPECT_TRUE(SendCommand(TERRAINOBJECT_EXPORT));
  EXPECT_FALSE(host::GetFileSelects().back().confirmed);
  EXPECT_TRUE(host::GetMessageDialogs().empty());

  // A file that cannot be written: the user is told.
  host::QueueFileSelectAnswer(Url(_tmp / "missing" / "folder" / "map.tif"));
  // The missing folder makes the write fail, and one exclamation dialog with string 10033 reports
  // it.
  EXPECT_TRUE(SendCommand(TERRAINOBJECT_EXPORT));
  ASSERT_EQ(host::GetMessageDialogs().size(), 1u);
  EXPECT_EQ(host::GetMessageDialogs()[0].type, GEMB_ICONEXCLAMATION);
  EXPECT_EQ(host::GetMessageDialogs()[0].text, GeLoadString(10033));
}

TEST_F(TerrainObjectTest, ExportKeepsTheBoundingBox)
{
  AddOperator(ID_TEST_RAMP);
  Data().SetBool(TERRAINOBJECT_HULL, true);
  // A depth of 30 pulls the stored range down to -30.
  Data().SetFloat(TERRAINOBJECT_HULL_DEPTH, 30.0);
  ASSERT_NE(Build(), nullptr);
  Vector mp;
  Vector rad;
  Terrain()->GetBoundingBox(terrain, &mp, &rad);
  host::QueueFileSelectAnswer(TempFile("heights.tif"));
  // Exporting must change neither the bounding box nor the stored range.
  EXPECT_TRUE(SendCommand(TERRAINOBJECT_EXPORT));
  Vector mpAfter;
  Vector radAfter;
  Terrain()->GetBoundingBox(terrain, &mpAfter, &radAfter);
  EXPECT_EQ(mpAfter, mp);
  EXPECT_EQ(radAfter, rad);
  EXPECT_EQ(Terrain()->GetTerrain().min, -30.0);

  // The map itself still spans the cells' own range.
  BaseBitmap* heights = BaseBitmap::Alloc();
  ASSERT_EQ(heights->Init(TempFile("heights.tif")), IMAGERESULT::OK);
  // The map normalises by the cells' own -5 to 15, not by the hull's -30: corner (0, 0) is 0 and
  // corner (4, 4) is 1.
  EXPECT_EQ(heights->GetGreyFloat(0, 0), 0.0f);
  EXPECT_EQ(heights->GetGreyFloat(4, 4), 1.0f);
  BaseBitmap::Free(heights);
}

TEST_F(TerrainObjectTest, AddOperatorButtons)
{
  BaseObject* first = AddOperator(ID_TEST_GENERATOR);
  // Sending a registered operator's id as a command adds that operator as the last child, after
  // the existing one.
  EXPECT_TRUE(SendCommand(ID_TEST_FILTER));
  BaseObject* added = terrain->GetDownLast();
  ASSERT_NE(added, nullptr);
  EXPECT_NE(added, first);
  EXPECT_EQ(added->GetType(), ID_TEST_FILTER);
  EXPECT_EQ(added->GetPred(), first);
  // The OM1_FOLD bit is set on the terrain.
  EXPECT_TRUE(terrain->GetNBit(NBIT::OM1_FOLD));
  // One undo step, holding a NEWOBJ entry.
  ASSERT_EQ(host::GetUndoSteps(doc).size(), 1u);
  EXPECT_EQ(host::GetUndoSteps(doc)[0].entries[0].type, UNDOTYPE::NEWOBJ);

  // An id that is no operator's makes nothing.
  EXPECT_TRUE(SendCommand(Onull));
  // Onull is no operator's id, so nothing is added.
  EXPECT_EQ(terrain->GetDownLast(), added);
  // A command message without data is still handled.
  EXPECT_TRUE(terrain->Message(MSG_DESCRIPTION_COMMAND, nullptr));
}

TEST_F(TerrainObjectTest, Description)
{
  Description* description = Description::Alloc();
  ASSERT_NE(description, nullptr);
  DESCFLAGS_DESC flags = DESCFLAGS_DESC::NONE;
  // A successful fill sets the LOADED flag and names the oterrain resource.
  ASSERT_TRUE(terrain->GetDescription(description, flags));
  EXPECT_TRUE(HasFlag(flags, DESCFLAGS_DESC::LOADED));
  EXPECT_EQ(description->GetResourceName(), "oterrain");
  // Every parameter has an entry.
  for (const Int32 id : {TERRAINOBJECT_SIZE_X, TERRAINOBJECT_SIZE_Z, TERRAINOBJECT_RESOLUTION_X,
                         TERRAINOBJECT_RESOLUTION_Z, TERRAINOBJECT_ISOPARMS, TERRAINOBJECT_KEEP_DENSITY,
                         TERRAINOBJECT_EDGE_HEIGHT, TERRAINOBJECT_EDGE_FALLOFF, TERRAINOBJECT_PLANET,
                         TERRAINOBJECT_PLANET_RADIUS, TERRAINOBJECT_PLANET_INSIDE, TERRAINOBJECT_PHONG,
                         TERRAINOBJECT_TESSELATION, TERRAINOBJECT_HULL, TERRAINOBJECT_HULL_DEPTH,
                         TERRAINOBJECT_EXPORT_MODE, TERRAINOBJECT_EXPORT, TERRAINOBJECT_INFO})
    EXPECT_NE(description->FindEntry(id), nullptr) << id;
  // The add-operator buttons, one per registered operator, in the open button group.
  const DescriptionEntry* group = description->FindEntry(ID_OGX_ADDOPERATOR_GROUP);
  ASSERT_NE(group, nullptr);
  // The add-operator group is open, and each registered operator, the ramp included, has a button
  // in it.
  EXPECT_TRUE(group->attributes.GetBool(DESC_GROUPOPEN));
  for (const Int32 id : {ID_TEST_GENERATOR, ID_TEST_RAMP, ID_TEST_FILTER})
  {
    const DescriptionEntry* button = description->FindEntry(id);
    ASSERT_NE(button, nullptr) << id;
    EXPECT_EQ(button->parent, ID_OGX_ADDOPERATOR_GROUP);
  }
  Description::Free(description);

  // No description to fill, or no resource to fill it from.
  EXPECT_FALSE(Terrain()->GetDDescription(terrain, nullptr, flags));
  // With an empty module directory there is no resource, so the fill fails and LOADED stays clear.
  host::SetModuleDirectory(Url());
  description = Description::Alloc();
  flags = DESCFLAGS_DESC::NONE;
  EXPECT_FALSE(terrain->GetDescription(description, flags));
  EXPECT_FALSE(HasFlag(flags, DESCFLAGS_DESC::LOADED));
  Description::Free(description);
}

TEST_F(TerrainObjectTest, Enabling)
{
  struct Case
  {
    Int32 id;
    Int32 switchId;   // 0: always enabled
    // Whether the entry is enabled while the switch is on (true) or while it is off (false).
    Bool whenOn;
  };
  // The hull is disabled on a planet. The hull depth follows only the hull switch, even though the
  // planet switch is still on from the case before.
  const Case cases[] = {
    {TERRAINOBJECT_EDGE_HEIGHT, TERRAINOBJECT_EDGE_FALLOFF, true},
    {TERRAINOBJECT_PLANET_RADIUS, TERRAINOBJECT_PLANET, true},
    {TERRAINOBJECT_PLANET_INSIDE, TERRAINOBJECT_PLANET, true},
    {TERRAINOBJECT_HULL, TERRAINOBJECT_PLANET, false},
    {TERRAINOBJECT_HULL_DEPTH, TERRAINOBJECT_HULL, true},
    {TERRAINOBJECT_SIZE_X, 0, true},
    {TERRAINOBJECT_EXPORT, 0, true},
  };
  for (const Case& c : cases)
  {
    for (const Bool on : {false, true})
    {
      if (c.switchId != 0)
        Data().SetBool(c.switchId, on);
      const Bool expected = c.switchId == 0 ? true : (on == c.whenOn);
      EXPECT_EQ(terrain->GetDEnabling(DescID(c.id), GeData()), expected) << c.id << " switch " << on;
    }
  }
}
} // namespace
