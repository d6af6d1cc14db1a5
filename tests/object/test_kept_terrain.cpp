// A rebuild after an edit starts from the terrain (or group output) as it stood before the first operator
// it evaluates, when nothing before that operator changed: the edits a user makes while dragging one
// slider, then edits further up the stack, of the terrain object itself and inside groups, each build
// compared bit for bit with a fresh load of the saved document.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/edit_scene.h"

using namespace ogx_test;

namespace
{
// Pairs the label that `ExpectBuildEqualsFresh` reports with the action that changes the scene;
// `Run` calls `make` once per edit, in list order.
struct Edit
{
  const char* what;
  std::function<void()> make;
};

// Adds `Set` and `Run` to the edit-scene fixture; the tests also use that fixture's `Add`,
// `terrain`, `MoveBefore`, `MoveAfter` and `ExpectBuildEqualsFresh`.
class KeptTerrainTest : public EditSceneTest
{
protected:
  // The object, id and value are captured by value, so the whole edit list can be built before
  // `Run` applies any of it. Each write still goes to the object it names, and a `false` from
  // `SetParameter` fails the test at the moment the edit runs.
  static std::function<void()> Set(BaseObject* op, Int32 id, GeData value)
  {
    return [op, id, value] { EXPECT_TRUE(op->SetParameter(DescID(id), value)); };
  }

  // Edits accumulate: each build is checked with every earlier edit still in place, so a later
  // check also covers whatever state the previous rebuilds kept.
  void Run(const std::vector<Edit>& edits)
  {
    // The check before any edit makes the untouched stack the baseline, so any later difference
    // belongs to the edit whose label is reported.
    ExpectBuildEqualsFresh("first build");
    for (const Edit& edit : edits)
    {
      edit.make();
      // Checked right after each edit, so a mismatch is reported under the label of the edit that
      // caused it.
      ExpectBuildEqualsFresh(edit.what);
    }
  }
};
} // namespace

// Edits to the last operator are interleaved with edits further up the stack and of the terrain
// object. Each repeat of the last operator's opacity therefore follows a change that decides
// whether the terrain before it can still be reused.
TEST_F(KeptTerrainTest, EditsAlongATerrainStack)
{
  // The seed is written straight into the container before the first build, so it is part of the
  // baseline rather than an edit.
  BaseObject* noise = Add(ID_OGX_NOISEOPERATOR, "Noise");
  noise->GetDataInstanceRef().SetInt32(NOISEOPERATOR_SEED, 77);
  BaseObject* gradient = Add(ID_OGX_GRADIENTOPERATOR, "Gradient");
  // Slope masking puts one masked generator into the stack, which a later edit changes.
  gradient->GetDataInstanceRef().SetBool(TERRAINOPERATOR_MASKING_SLOPE, true);
  BaseObject* blur = Add(ID_OGX_BLUROPERATOR, "Blur");
  BaseObject* clamp = Add(ID_OGX_CLAMPOPERATOR, "Clamp");
  BaseObject* erosion = Add(ID_OGX_EROSIONOPERATOR, "Erosion");
  BaseObject* adjustment = Add(ID_OGX_ADJUSTMENTOPERATOR, "Adjustment");
  // The resolution and size edits change the grid's shape, and each is followed by an edit of the
  // last operator only. The tail disables and re-enables the blur, then moves the adjustment
  // before the noise, which leaves the erosion as the last operator.
  Run({
    {"the last operator's opacity", Set(adjustment, TERRAINOPERATOR_OPACITY, GeData(0.9))},
    {"the last operator's opacity again", Set(adjustment, TERRAINOPERATOR_OPACITY, GeData(0.8))},
    {"a filter in the middle", Set(clamp, CLAMPOPERATOR_HIGH, GeData(20.0))},
    {"the same filter again", Set(clamp, CLAMPOPERATOR_HIGH, GeData(25.0))},
    {"the last operator after it", Set(adjustment, TERRAINOPERATOR_OPACITY, GeData(0.7))},
    {"the masked generator's opacity", Set(gradient, TERRAINOPERATOR_OPACITY, GeData(0.5))},
    {"the erosion's iterations", Set(erosion, EROSIONOPERATOR_THERMAL_ITERATIONS, GeData(Int32(3)))},
    {"the first generator", Set(noise, NOISEOPERATOR_SCALE, GeData(1.5))},
    {"the blur's radius", Set(blur, BLUROPERATOR_RADIUS, GeData(Int32(2)))},
    // The terrain object's own parameters rebuild without any operator to evaluate.
    {"the edge falloff", Set(terrain, TERRAINOBJECT_EDGE_FALLOFF, GeData(true))},
    {"the edge height", Set(terrain, TERRAINOBJECT_EDGE_HEIGHT, GeData(-5.0))},
    {"the hull", Set(terrain, TERRAINOBJECT_HULL, GeData(true))},
    {"the last operator with the falloff on", Set(adjustment, TERRAINOPERATOR_OPACITY, GeData(0.6))},
    {"the resolution", Set(terrain, TERRAINOBJECT_RESOLUTION_X, GeData(Int32(11)))},
    {"the last operator at the new resolution", Set(adjustment, TERRAINOPERATOR_OPACITY, GeData(0.5))},
    {"the size", Set(terrain, TERRAINOBJECT_SIZE_Z, GeData(70.0))},
    {"the last operator at the new size", Set(adjustment, TERRAINOPERATOR_OPACITY, GeData(0.4))},
    {"the middle operator disabled", [&] { blur->SetEnabled(false); }},
    {"the last operator without it", Set(adjustment, TERRAINOPERATOR_OPACITY, GeData(0.3))},
    {"the middle operator enabled", [&] { blur->SetEnabled(true); }},
    {"the last operator moved first", [&] { MoveBefore(adjustment, noise); }},
    {"the now last operator's opacity", Set(erosion, TERRAINOPERATOR_OPACITY, GeData(0.75))},
  });
}

// Builds a top-level gradient, then a group holding noise, a nested group (fold, quantize), blur
// and adjustment, then a top-level clamp after the group.
TEST_F(KeptTerrainTest, EditsInsideAGroup)
{
  BaseObject* gradient = Add(ID_OGX_GRADIENTOPERATOR, "Gradient");
  BaseObject* group = Add(ID_OGX_GROUPOPERATOR, "Group");
  // The third argument of `Add` places the operator inside that group instead of at the top level.
  BaseObject* noise = Add(ID_OGX_NOISEOPERATOR, "Noise", group);
  noise->GetDataInstanceRef().SetInt32(NOISEOPERATOR_SEED, 5);
  BaseObject* inner = Add(ID_OGX_GROUPOPERATOR, "Inner", group);
  BaseObject* fold = Add(ID_OGX_FOLDOPERATOR, "Fold", inner);
  Add(ID_OGX_QUANTIZEOPERATOR, "Quantize", inner);
  BaseObject* blur = Add(ID_OGX_BLUROPERATOR, "Blur", group);
  BaseObject* adjustment = Add(ID_OGX_ADJUSTMENTOPERATOR, "Adjustment", group);
  // The top-level clamp follows the group; the blur is later moved behind it, out of the group.
  BaseObject* after = Add(ID_OGX_CLAMPOPERATOR, "Clamp");
  // The group move sets a local matrix with offset (5, 0, -3) and unit axes, and is followed by an
  // edit of the group's last child. The edit of the gradient before the group is followed the same
  // way.
  Run({
    {"the group's last child", Set(adjustment, TERRAINOPERATOR_OPACITY, GeData(0.6))},
    {"the group's last child again", Set(adjustment, TERRAINOPERATOR_OPACITY, GeData(0.5))},
    {"a child filter", Set(blur, BLUROPERATOR_RADIUS, GeData(Int32(2)))},
    {"the last child after it", Set(adjustment, TERRAINOPERATOR_OPACITY, GeData(0.4))},
    {"the nested group's child", Set(fold, TERRAINOPERATOR_OPACITY, GeData(0.5))},
    {"the nested group's child again", Set(fold, TERRAINOPERATOR_OPACITY, GeData(0.25))},
    {"the group's first child", Set(noise, NOISEOPERATOR_SCALE, GeData(2.0))},
    {"the group moved", [&] { group->SetMl(Matrix(Vector(5.0, 0.0, -3.0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1))); }},
    {"the group's last child once it moved", Set(adjustment, TERRAINOPERATOR_OPACITY, GeData(0.3))},
    {"a child moved out of the group", [&] { MoveAfter(blur, after); }},
    {"the group's last child without it", Set(adjustment, TERRAINOPERATOR_OPACITY, GeData(0.2))},
    {"the generator before the group", Set(gradient, TERRAINOPERATOR_OPACITY, GeData(0.5))},
    {"the group's last child after that", Set(adjustment, TERRAINOPERATOR_OPACITY, GeData(0.1))},
    {"the nested group disabled", [&] { inner->SetEnabled(false); }},
    {"the group's last child without the nested group", Set(adjustment, TERRAINOPERATOR_OPACITY, GeData(0.15))},
  });
}

TEST_F(KeptTerrainTest, EditsAroundMaskedOperators)
{
  // The slope band's weights are kept while the terrain beneath stays: edits of the masked operators
  // themselves, of their bands, and of what lies beneath them.
  BaseObject* noise = Add(ID_OGX_NOISEOPERATOR, "Noise");
  // Set before the first build, like the other seeds, so it is part of the baseline.
  noise->GetDataInstanceRef().SetInt32(NOISEOPERATOR_SEED, 9);
  BaseObject* gradient = Add(ID_OGX_GRADIENTOPERATOR, "Gradient");
  gradient->GetDataInstanceRef().SetBool(TERRAINOPERATOR_MASKING_SLOPE, true);
  BaseObject* blur = Add(ID_OGX_BLUROPERATOR, "Blur");
  BaseContainer& blurData = blur->GetDataInstanceRef();
  // The blur carries both a slope band and a height band (upper edge 30); turning the height band
  // off later leaves it with only the slope band.
  blurData.SetBool(TERRAINOPERATOR_MASKING_SLOPE, true);
  blurData.SetBool(TERRAINOPERATOR_MASKING_HEIGHT, true);
  blurData.SetFloat(TERRAINOPERATOR_MASKING_HEIGHT_HIGH, 30.0);
  BaseObject* adjustment = Add(ID_OGX_ADJUSTMENTOPERATOR, "Adjustment");
  // Moving the masked generator first and then back restores the original order. The opacity edit
  // that follows checks a rebuild after an order change that ends where it started.
  Run({
    {"the masked generator's opacity", Set(gradient, TERRAINOPERATOR_OPACITY, GeData(0.8))},
    {"the masked generator's opacity again", Set(gradient, TERRAINOPERATOR_OPACITY, GeData(0.6))},
    {"its slope band", Set(gradient, TERRAINOPERATOR_MASKING_SLOPE_HIGH, GeData(0.3))},
    {"its slope band's falloff", Set(gradient, TERRAINOPERATOR_MASKING_SLOPE_FALLOFF_LOW, GeData(0.5))},
    {"the masked filter's opacity", Set(blur, TERRAINOPERATOR_OPACITY, GeData(0.7))},
    {"the masked filter's height band off", Set(blur, TERRAINOPERATOR_MASKING_HEIGHT, GeData(false))},
    {"the masked filter's opacity once more", Set(blur, TERRAINOPERATOR_OPACITY, GeData(0.5))},
    {"the generator beneath", Set(noise, NOISEOPERATOR_SCALE, GeData(1.7))},
    {"the masked generator's opacity after it", Set(gradient, TERRAINOPERATOR_OPACITY, GeData(0.4))},
    {"the masked generator disabled", [&] { gradient->SetEnabled(false); }},
    {"the masked filter's opacity without it", Set(blur, TERRAINOPERATOR_OPACITY, GeData(0.45))},
    {"the masked generator enabled", [&] { gradient->SetEnabled(true); }},
    {"the masked generator moved first", [&] { MoveBefore(gradient, noise); }},
    {"the masked generator moved back", [&] { MoveAfter(gradient, noise); }},
    {"the masked generator's opacity at its place", Set(gradient, TERRAINOPERATOR_OPACITY, GeData(0.9))},
    {"the last operator", Set(adjustment, TERRAINOPERATOR_OPACITY, GeData(0.5))},
  });
}
