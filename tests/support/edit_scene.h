// Documents that are edited and rebuilt as a user edits them, and the check that the result equals the
// same document saved, loaded fresh and built from scratch: the terrain heights, the mesh, and the
// output grid of every operator in a queue (the terrain's and, through groups, every nested one), bit
// for bit.
//
// The fixture is the module scene (module_scene.h) with all fourteen operators and the commands
// registered: the host is reset around each test and a test that leaves a node alive fails.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "command/command_changeresolution.h"
#include "command/command_cycleblendmode.h"
#include "command/command_groupoperators.h"
#include "common/ogx_icons.h"
#include "host/scene/hierarchy.h"
#include "host/scene/messages.h"
#include "host/scene/plugins.h"
#include "host/scene/resource.h"
#include "host/scene/scenefile.h"
#include "object/operator_adjustment.h"
#include "object/operator_blur.h"
#include "object/operator_clamp.h"
#include "object/operator_curve.h"
#include "object/operator_erosion.h"
#include "object/operator_fold.h"
#include "object/operator_gradient.h"
#include "object/operator_group.h"
#include "object/operator_mirror.h"
#include "object/operator_noise.h"
#include "object/operator_quantize.h"
#include "object/operator_shader.h"
#include "object/operator_sharpen.h"
#include "object/operator_spline.h"
#include "object/terraindistortion.h"
#include "object/terrainobject.h"
#include "orogenix/operatorregistry.h"
#include "support/module_scene.h"

namespace ogx_test
{
// What one build of a terrain object gave, in a form two documents can be compared by.
struct BuildRecord
{
  Bool built = false;
  std::vector<Float> heights;
  Int width = 0;
  Int height = 0;
  // The mesh: points, polygons and every variable tag's bytes (UVs ...), its children's after its own.
  std::vector<std::string> mesh;
  // Every operator in a queue, by its place in the object tree ("2/0": the first child of the terrain's
  // third child), with its output grid.
  std::vector<std::string> places;
  std::vector<std::vector<Float>> outputs;
};

inline std::string Bytes(const void* data, std::size_t size)
{
  return std::string(static_cast<const char*>(data), size);
}

inline void RecordMesh(const BaseObject* op, std::vector<std::string>& out)
{
  for (; op; op = op->GetNext())
  {
    out.push_back("type " + std::to_string(op->GetType()));
    for (const BaseTag* tag = op->GetFirstTag(); tag; tag = tag->GetNext())
    {
      out.push_back("tag " + std::to_string(tag->GetType()));
      if (tag->IsInstanceOf(Tvariable))
      {
        const auto* v = static_cast<const VariableTag*>(tag);
        out.push_back(Bytes(v->GetLowlevelDataAddressR(),
                            static_cast<std::size_t>(v->GetDataCount()) * static_cast<std::size_t>(v->GetDataSize())));
      }
    }
    RecordMesh(op->GetDown(), out);
  }
}

// The place of op in its document's object tree: child indices from the top.
inline std::string PlaceOf(const BaseObject* op)
{
  std::string place;
  for (; op; op = op->GetUp())
  {
    Int index = 0;
    for (const BaseObject* p = op->GetPred(); p; p = p->GetPred())
      ++index;
    place = std::to_string(index) + (place.empty() ? "" : "/" + place);
  }
  return place;
}

inline void RecordQueue(const EvaluationQueue& queue, BuildRecord& out)
{
  for (const EvaluationQueueItem& item : queue.GetItems())
  {
    const Grid2D<Float>& grid = item.data->GetOutputGrid();
    out.places.push_back(PlaceOf(item.object));
    out.outputs.emplace_back(grid.cells.begin(), grid.cells.end());
    if (item.object->GetType() == ID_OGX_GROUPOPERATOR)
      RecordQueue(item.object->GetNodeData<GroupOperator>()->GetQueue(), out);
  }
}

// Builds the terrain object as the host does for a document and records what it gave.
inline BuildRecord BuildAndRecord(BaseDocument* doc, BaseObject* terrain)
{
  BuildRecord r;
  HierarchyContext hh(doc, 1.0, nullptr, BUILDFLAGS::NONE);
  BaseObject* mesh = host::BuildObjectCache(terrain, &hh);
  r.built = mesh != nullptr;
  const TerrainObject* data = terrain->GetNodeData<TerrainObject>();
  const Grid2D<Float>& grid = data->GetTerrain();
  r.heights.assign(grid.cells.begin(), grid.cells.end());
  r.width = grid.width;
  r.height = grid.height;
  if (mesh)
  {
    RecordMesh(mesh, r.mesh);
    RecordQueue(data->GetQueue(), r);
  }
  return r;
}

// Bit patterns, so that a NaN equals itself and 0.0 differs from -0.0.
inline Bool SameBits(const std::vector<Float>& a, const std::vector<Float>& b)
{
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Float)) == 0);
}

// Empty when they match; otherwise what differs first.
inline std::string Difference(const BuildRecord& edited, const BuildRecord& fresh)
{
  if (edited.built != fresh.built)
    return std::string("built: edited ") + (edited.built ? "yes" : "no") + ", fresh " + (fresh.built ? "yes" : "no");
  if (edited.width != fresh.width || edited.height != fresh.height)
    return "terrain shape " + std::to_string(edited.width) + " x " + std::to_string(edited.height) + " vs " +
           std::to_string(fresh.width) + " x " + std::to_string(fresh.height);
  if (!SameBits(edited.heights, fresh.heights))
  {
    std::size_t i = 0;
    while (i < edited.heights.size() && std::memcmp(&edited.heights[i], &fresh.heights[i], sizeof(Float)) == 0)
      ++i;
    return "terrain height of cell " + std::to_string(i) + ": edited " + std::to_string(edited.heights[i]) +
           ", fresh " + std::to_string(fresh.heights[i]);
  }
  if (edited.mesh != fresh.mesh)
    return "the mesh";
  if (edited.places != fresh.places)
    return "the operators in the queues";
  for (std::size_t k = 0; k < edited.outputs.size(); ++k)
    if (!SameBits(edited.outputs[k], fresh.outputs[k]))
      return "the output grid of the operator at " + edited.places[k];
  return {};
}

class EditSceneTest : public ModuleSceneTest
{
protected:
  // The module scene with every operator of the module and the commands a user runs on operators.
  void SetUp() override
  {
    ModuleSceneTest::SetUp();
    ASSERT_TRUE(RegisterDistortionDescription());
    ASSERT_TRUE(RegisterNoiseOperator(21));
    ASSERT_TRUE(RegisterShaderOperator(22));
    ASSERT_TRUE(RegisterSplineOperator(23));
    ASSERT_TRUE(RegisterGradientOperator(24));
    ASSERT_TRUE(RegisterAdjustmentOperator(31));
    ASSERT_TRUE(RegisterCurveOperator(32));
    ASSERT_TRUE(RegisterClampOperator(33));
    ASSERT_TRUE(RegisterBlurOperator(34));
    ASSERT_TRUE(RegisterSharpenOperator(35));
    ASSERT_TRUE(RegisterMirrorOperator(36));
    ASSERT_TRUE(RegisterFoldOperator(37));
    ASSERT_TRUE(RegisterErosionOperator(38));
    ASSERT_TRUE(RegisterQuantizeOperator(38));
    ASSERT_TRUE(RegisterGroupOperatorsCommand(41));
    ASSERT_TRUE(RegisterUngroupOperatorsCommand(42));
    ASSERT_TRUE(RegisterChangeResolutionCommands(43));
    ASSERT_TRUE(RegisterCycleBlendmodeCommands(45));
    SetTerrainShape(terrain, 8, 6, 80.0, 60.0);
  }

  static void SetTerrainShape(BaseObject* t, Int32 resX, Int32 resZ, Float sizeX, Float sizeZ)
  {
    BaseContainer& bc = t->GetDataInstanceRef();
    bc.SetInt32(TERRAINOBJECT_RESOLUTION_X, resX);
    bc.SetInt32(TERRAINOBJECT_RESOLUTION_Z, resZ);
    bc.SetFloat(TERRAINOBJECT_SIZE_X, sizeX);
    bc.SetFloat(TERRAINOBJECT_SIZE_Z, sizeZ);
  }

  // A new operator of that type, named, as parent's last child (the terrain's by default).
  BaseObject* Add(Int32 type, const char* name, BaseObject* parent = nullptr)
  {
    BaseObject* op = BaseObject::Alloc(type);
    EXPECT_NE(op, nullptr) << name;
    if (!op)
      return nullptr;
    EXPECT_TRUE(op->InsertUnderLast(parent ? parent : terrain));
    op->SetName(name);
    return op;
  }

  // Moves op to just before anchor (a user's drag in the object manager).
  static void MoveBefore(BaseObject* op, BaseObject* anchor)
  {
    op->Remove();
    EXPECT_TRUE(op->InsertBefore(anchor));
  }
  static void MoveAfter(BaseObject* op, BaseObject* anchor)
  {
    op->Remove();
    EXPECT_TRUE(op->InsertAfter(anchor));
  }

  BuildRecord Build() { return BuildAndRecord(doc, terrain); }

  // Saves the document, loads it into a new one and builds its first object (the terrain) from scratch.
  static BuildRecord Fresh(BaseDocument* edited)
  {
    Result<String> text = host::SaveDocumentToText(edited, "edited");
    EXPECT_TRUE(text.IsOk());
    if (text.IsError())
      return {};
    Result<BaseDocument*> loaded = host::LoadDocumentFromText(text.GetValue(), "edited");
    EXPECT_TRUE(loaded.IsOk()) << (loaded.IsError() ? loaded.GetError().GetText().c_str() : "");
    if (loaded.IsError())
      return {};
    BaseDocument* fresh = loaded.GetValue();
    BaseObject* t = fresh->GetFirstObject();
    while (t && t->GetType() != ID_OGX_TERRAINOBJECT)
      t = t->GetNext();
    BuildRecord r;
    if (t)
      r = BuildAndRecord(fresh, t);
    BaseDocument::Free(fresh);
    return r;
  }

  // Builds the edited document and expects what a fresh build of it gives.
  void ExpectBuildEqualsFresh(const char* what)
  {
    const BuildRecord edited = Build();
    EXPECT_TRUE(edited.built) << what;
    const BuildRecord fresh = Fresh(doc);
    EXPECT_EQ(Difference(edited, fresh), "") << what;
  }

  // Builds again without any change: the host's cache must be kept (nothing evaluated, no new mesh).
  void ExpectNothingRebuilt(const char* what)
  {
    const Int caches = terrain->GetDirty(DIRTYFLAGS::CACHE);
    Build();
    EXPECT_EQ(terrain->GetDirty(DIRTYFLAGS::CACHE), caches) << what;
  }

};
} // namespace ogx_test
