// An edited terrain equals the same terrain built from scratch: the edit sequences that once left stale
// output behind, each rebuilt after every step and compared with a fresh load of the saved document.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/fields/fieldlist.h"
#include "host/fields/fieldobjects.h"
#include "host/gui/keyboard.h"

#include "host/shading/shaders.h"
#include "support/edit_scene.h"
#include "support/splines.h"

using namespace ogx_test;

namespace
{
// Fixture for hand-written edit sequences: each test builds operators under the fixture's terrain
// with Add, then calls ExpectBuildEqualsFresh after every step, so a failing step is named by the
// label passed to it.
class EditSequenceTest : public EditSceneTest
{
protected:
  // A height band that weighs a flat terrain of 0 with 0: whatever the operator makes disappears once
  // the band applies (it has a predecessor).
  static void SetHeightBand(BaseObject* op)
  {
    // The settings go straight into the operator's own container, with no undo step and no
    // post-set message, so the helper is used while setting up a test rather than as a user edit.
    BaseContainer& bc = op->GetDataInstanceRef();
    bc.SetBool(TERRAINOPERATOR_MASKING_HEIGHT, true);
    // Only heights from 10 to 1000 lie inside the band, so a flat terrain at height 0 falls
    // outside it and gets weight 0.
    bc.SetFloat(TERRAINOPERATOR_MASKING_HEIGHT_LOW, 10.0);
    bc.SetFloat(TERRAINOPERATOR_MASKING_HEIGHT_HIGH, 1000.0);
  }

  // Allocates a material, inserts it into the document, then allocates a shader of the given type
  // and inserts it under that material. The returned shader belongs to the document's material
  // list, so tests can link it and later free it or the material. Insert failures are only
  // reported with EXPECT_TRUE, so the test goes on after them.
  BaseShader* AddMaterialShader(Int32 type)
  {
    BaseMaterial* mat = BaseMaterial::Alloc();
    EXPECT_TRUE(doc->InsertMaterial(mat));
    BaseShader* sh = BaseShader::Alloc(type);
    EXPECT_TRUE(mat->InsertShader(sh));
    return sh;
  }
  // Adds a shader operator at terrain level and writes the link into its container; passing
  // nullptr leaves the link empty, so the caller can insert a shader under the operator first and
  // link it afterwards.
  BaseObject* AddShaderOperator(BaseShader* linked)
  {
    BaseObject* op = Add(ID_OGX_SHADEROPERATOR, "Shader");
    op->GetDataInstanceRef().SetLink(SHADEROPERATOR_SHADER, linked);
    return op;
  }
};

// ---------------------------------------------------------------------------------------------------
// A masked operator that gains a list predecessor

TEST_F(EditSequenceTest, AMaskedNoiseInAGroupGainingAPredecessorIsBlendedAgain)
{
  // An operator after the group is disabled and moved into the group in front of the noise: the group's
  // queue stays as it was, but the noise's band now applies.
  for (const Int32 type : {ID_OGX_GRADIENTOPERATOR, ID_OGX_SHARPENOPERATOR})
  {
    // The loop runs once per operator type, so the trace tells which type failed.
    SCOPED_TRACE(type);
    // Frees every operator under the terrain so the second type starts from the same empty terrain
    // as the first.
    while (BaseObject* op = terrain->GetDown())
      BaseObject::Free(op);
    BaseObject* group = Add(ID_OGX_GROUPOPERATOR, "Group");
    BaseObject* noise = Add(ID_OGX_NOISEOPERATOR, "Noise", group);
    SetHeightBand(noise);
    // Mover is added at terrain level, after the group, so it is outside the group until it is
    // moved.
    BaseObject* mover = Add(type, "Mover");
    ExpectBuildEqualsFresh("built");
    // A disabled operator drops out of the queue, which is the step that must leave no stale
    // output once it is moved.
    mover->SetEnabled(false);
    ExpectBuildEqualsFresh("disabled");
    // The disabled mover becomes the noise's list predecessor inside the group, which changes
    // whether the noise's height band applies without changing what the group evaluates.
    MoveBefore(mover, noise);
    ExpectBuildEqualsFresh("moved into the group before the noise");
  }
}

// Same situation at terrain level: the noise is first in the terrain's list, so its band does not
// apply until something is put in front of it, and the blur after it must then see the new input.
TEST_F(EditSequenceTest, AFilterAfterATerrainLevelMaskedNoiseGainingAPredecessorIsRecomputed)
{
  BaseObject* noise = Add(ID_OGX_NOISEOPERATOR, "Noise");
  SetHeightBand(noise);
  // The blur depends on the noise's output, so a stale noise result would also show up in the
  // blur.
  Add(ID_OGX_BLUROPERATOR, "Blur");
  BaseObject* idle = Add(ID_OGX_GRADIENTOPERATOR, "Idle");
  // Idle stays disabled throughout; only its place in the list changes.
  idle->SetEnabled(false);
  ExpectBuildEqualsFresh("built");
  // Idle becomes the noise's predecessor, so the noise's band now applies and both the noise and
  // the blur must be recomputed.
  MoveBefore(idle, noise);
  ExpectBuildEqualsFresh("a disabled operator moved before the noise");
}

// Checks that slope weights kept from an earlier build are not reused when the terrain beneath the
// banded operator is a different one.
TEST_F(EditSequenceTest, SlopeWeightsOfATerrainLongGoneAreNotReusedWhenTheBandAppliesAgain)
{
  // The banded gradient's slope weights are made over the noise's slopes. Moved to the front it blends
  // without its band onto zeros; a disabled operator put before it brings the band back, over a flat
  // terrain beneath it, whose weights are not the noise's.
  BaseObject* noise = Add(ID_OGX_NOISEOPERATOR, "Noise");
  BaseObject* banded = Add(ID_OGX_GRADIENTOPERATOR, "Banded");
  // Only the slope band is switched on; its weights come from the slopes of the terrain beneath
  // the operator.
  banded->GetDataInstanceRef().SetBool(TERRAINOPERATOR_MASKING_SLOPE, true);
  ExpectBuildEqualsFresh("built");
  // With no predecessor the band does not apply, so the gradient blends onto zeros without it.
  MoveBefore(banded, noise);
  ExpectBuildEqualsFresh("moved to the front");
  BaseObject* idle = Add(ID_OGX_GRADIENTOPERATOR, "Idle");
  idle->SetEnabled(false);
  // The disabled Idle becomes the gradient's predecessor, so the band applies again but over a
  // flat terrain, not the noise's.
  MoveBefore(idle, banded);
  ExpectBuildEqualsFresh("a disabled operator moved before it");
}

// ---------------------------------------------------------------------------------------------------
// A filter whose input changed while it was out of the queue

TEST_F(EditSequenceTest, AClonedSharpenEnabledAfterAnInsertionBeforeItIsRecomputed)
{
  // Queue at first: Gradient, Sharpen, Group { Noise }, and a disabled Mirror at the end that
  // takes no part in it.
  Add(ID_OGX_GRADIENTOPERATOR, "Gradient");
  BaseObject* sharpen = Add(ID_OGX_SHARPENOPERATOR, "Sharpen");
  BaseObject* group = Add(ID_OGX_GROUPOPERATOR, "Group");
  Add(ID_OGX_NOISEOPERATOR, "Noise", group);
  BaseObject* mirror = Add(ID_OGX_MIRROROPERATOR, "Mirror");
  mirror->SetEnabled(false);
  // The baseline build of the starting document.
  ExpectBuildEqualsFresh("built");

  BaseObject* mirror2 = Add(ID_OGX_MIRROROPERATOR, "Mirror 2");
  // Mirror 2 goes between the group and the disabled mirror, so it changes the input of everything
  // after the group.
  MoveAfter(mirror2, group);
  ExpectBuildEqualsFresh("mirror inserted after the group");
  // The clone copies the sharpen's settings; it is inserted after the disabled mirror, at the end
  // of the list.
  BaseObject* clone = sharpen->GetClone();
  ASSERT_NE(clone, nullptr);
  ASSERT_TRUE(clone->InsertAfter(mirror));
  ExpectBuildEqualsFresh("sharpen cloned after the disabled mirror");
  // While the clone is disabled it is out of the queue, so the edits that follow change its input
  // without it being evaluated.
  clone->SetEnabled(false);
  ExpectBuildEqualsFresh("clone disabled");
  BaseObject* adjustment = Add(ID_OGX_ADJUSTMENTOPERATOR, "Adjustment");
  // The adjustment goes right after Mirror 2, ahead of the disabled clone, so the clone's input
  // changes again while it is out of the queue.
  MoveAfter(adjustment, mirror2);
  adjustment->GetDataInstanceRef().SetInt32(TERRAINOPERATOR_BLENDMODE, static_cast<Int32>(BLENDMODE::OVERLAY));
  // A non-zero absolute offset with overlay blending, so the adjustment visibly changes the
  // terrain the clone will later read.
  adjustment->GetDataInstanceRef().SetFloat(ADJUSTMENTOPERATOR_OFFSET_ABSOLUTE, 19.375);
  ExpectBuildEqualsFresh("adjustment inserted after the new mirror");
  // Enabling the clone must recompute it from its current input, not reuse anything made before
  // the two insertions.
  clone->SetEnabled(true);
  ExpectBuildEqualsFresh("clone enabled");
}

// A filter whose input changes while it is disabled, where its list predecessor stays the same
// disabled operator throughout.
TEST_F(EditSequenceTest, AFilterEnabledAfterAnEarlierGeneratorChangedIsRecomputed)
{
  // The queue is [A, B, F]; F's list predecessor is a disabled operator that never changes.
  BaseObject* a = Add(ID_OGX_NOISEOPERATOR, "A");
  Add(ID_OGX_GRADIENTOPERATOR, "B");
  // The disabled gradient sits between B and F, so it is F's list predecessor but not part of the
  // queue.
  Add(ID_OGX_GRADIENTOPERATOR, "Idle")->SetEnabled(false);
  BaseObject* f = Add(ID_OGX_BLUROPERATOR, "F");
  ExpectBuildEqualsFresh("built");
  f->SetEnabled(false);
  // A changes while F is out of the queue; F's predecessor in the list is still the unchanged
  // Idle.
  a->GetDataInstanceRef().SetFloat(NOISEOPERATOR_SCALE, 3.5);
  ExpectBuildEqualsFresh("filter disabled, first generator changed");
  // Enabling F must compute it from the changed output of A and B, not from what it held before
  // being disabled.
  f->SetEnabled(true);
  ExpectBuildEqualsFresh("filter enabled");
}

// Runs the same edit with the inner group nested in an outer group and directly under the terrain.
TEST_F(EditSequenceTest, AGroupWhoseInnerGroupIsTakenApartIsEvaluatedAgain)
{
  // The filter keeps its input when the inner group is taken apart (first of that stack, first of the
  // outer one now), so it is not recomputed; the outer group's stack changed all the same.
  for (const Bool nested : {true, false})
  {
    // Both runs share one test, so the trace tells which placement failed.
    SCOPED_TRACE(nested ? "in a group" : "under the terrain");
    // Frees every operator so each run starts from an empty terrain.
    while (BaseObject* op = terrain->GetDown())
      BaseObject::Free(op);
    // A null outer means Inner is added directly under the terrain.
    BaseObject* outer = nested ? Add(ID_OGX_GROUPOPERATOR, "Outer") : nullptr;
    BaseObject* inner = Add(ID_OGX_GROUPOPERATOR, "Inner", outer);
    // Half opacity on the inner group makes its blend visible, so the outer stack changes when the
    // group is gone.
    inner->GetDataInstanceRef().SetFloat(TERRAINOPERATOR_OPACITY, 0.5);
    BaseObject* adjustment = Add(ID_OGX_ADJUSTMENTOPERATOR, "Adjustment", inner);
    // A non-zero offset gives the adjustment an effect that differs with and without the inner
    // group's blend.
    adjustment->GetDataInstanceRef().SetFloat(ADJUSTMENTOPERATOR_OFFSET_ABSOLUTE, 19.375);
    ExpectBuildEqualsFresh("built");
    // The adjustment leaves the inner group and takes its place in front of it, so freeing the
    // group next removes only an empty group.
    MoveBefore(adjustment, inner);
    BaseObject::Free(inner);
    ExpectBuildEqualsFresh("the inner group taken apart");
  }
}

// A generator returned to the queue must be blended again, while the filter after it, whose input
// turns out the same, must be kept.
TEST_F(EditSequenceTest, AFilterKeptAfterAGeneratorBlendedAgainStaysClean)
{
  // The generator comes back into the queue at a changed position and is blended again (its status text
  // rewritten); the filter after it comes back with the input it was made from and is kept.
  BaseObject* a = Add(ID_OGX_NOISEOPERATOR, "A");
  BaseObject* f = Add(ID_OGX_BLUROPERATOR, "F");
  // Idle is a disabled group, so anything moved into it leaves the queue.
  BaseObject* idle = Add(ID_OGX_GROUPOPERATOR, "Idle");
  idle->SetEnabled(false);
  ExpectBuildEqualsFresh("built");
  // Remove and InsertUnderLast move both operators into Idle without an undo step, keeping their
  // order A, F.
  a->Remove();
  f->Remove();
  ASSERT_TRUE(a->InsertUnderLast(idle));
  ASSERT_TRUE(f->InsertUnderLast(idle));
  // With both inside the disabled group, the terrain's queue is empty.
  ExpectBuildEqualsFresh("both moved into a disabled group");
  MoveBefore(a, idle);
  // Both return in front of Idle in the same order, A then F, so F's input is what it was built
  // from.
  MoveBefore(f, idle);
  ExpectBuildEqualsFresh("both moved back");
  // A further build with no edit in between must reuse everything.
  ExpectNothingRebuilt("nothing changed since");
}

// ---------------------------------------------------------------------------------------------------
// Masking fields

TEST_F(EditSequenceTest, AFieldMaskedOperatorIsBlendedAgainWhenTheTerrainMoves)
{
  // A spherical field object at the document's top level, not under the terrain, so moving the
  // terrain moves it relative to the field.
  BaseObject* field = BaseObject::Alloc(Ofieldspherical);
  ASSERT_NE(field, nullptr);
  // Size 30 keeps the field smaller than the terrain, so the masked area changes when the terrain
  // moves.
  field->GetDataInstanceRef().SetFloat(FIELDOBJECT_SIZE, 30.0);
  ASSERT_TRUE(doc->InsertObject(field, nullptr));
  BaseObject* noise = Add(ID_OGX_NOISEOPERATOR, "Noise");
  std::unique_ptr<FieldList> list = FieldList::Alloc();
  std::unique_ptr<FieldLayer> layer = FieldLayer::Alloc(FLobject);
  layer->SetLinkedObject(field);
  // The layer links the field object; moving the layer into the list hands it over.
  ASSERT_TRUE(list->InsertLayer(std::move(layer), nullptr, nullptr).IsOk());
  // The list is moved into a GeData and stored as the noise's masking fields list, so the noise is
  // masked by the field.
  noise->GetDataInstanceRef().SetData(TERRAINOPERATOR_MASKING_FIELDS_LIST, GeData(std::move(list)));
  // The blur reads the masked noise, so it must be recomputed whenever the masking changes.
  Add(ID_OGX_BLUROPERATOR, "Blur");
  ExpectBuildEqualsFresh("built");
  // The terrain moves by 25 in x and -10 in z with its axes unchanged; the field stays put, so the
  // noise's mask falls elsewhere on the terrain.
  terrain->SetMl(Matrix(Vector(25.0, 0.0, -10.0), Vector(1.0, 0.0, 0.0), Vector(0.0, 1.0, 0.0), Vector(0.0, 0.0, 1.0)));
  ExpectBuildEqualsFresh("terrain moved");
}

// ---------------------------------------------------------------------------------------------------
// Links that stop resolving

TEST_F(EditSequenceTest, AClonedShaderOperatorWhoseOriginalIsRemovedLosesTheShader)
{
  // Starts with an empty link, so the shader can be inserted under the operator first and linked
  // afterwards.
  BaseObject* original = AddShaderOperator(nullptr);
  BaseShader* sh = BaseShader::Alloc(Xnoise);
  // The shader is owned by the operator itself, inserted under it.
  ASSERT_TRUE(original->InsertShader(sh));
  original->GetDataInstanceRef().SetLink(SHADEROPERATOR_SHADER, sh);
  ExpectBuildEqualsFresh("built");
  // A host clone links the original's shader, not its own copy of it.
  BaseObject* clone = original->GetClone();
  // The clone is checked before use because GetClone can return null.
  ASSERT_NE(clone, nullptr);
  ASSERT_TRUE(clone->InsertAfter(original));
  ExpectBuildEqualsFresh("cloned");
  // Freeing the original also removes the shader inserted under it, which is the shader the clone
  // links.
  BaseObject::Free(original);
  ExpectBuildEqualsFresh("original removed");
}

// Three edits that leave the shader operator's link pointing somewhere else, each checked against
// a fresh build.
TEST_F(EditSequenceTest, AShaderOperatorFollowsItsLinkedShaderAway)
{
  // One edit per case, with its label for the trace and the build check.
  struct Case
  {
    const char* what;
    // Gets the operator and the shader it links at the start of the case.
    std::function<void(BaseObject* op, BaseShader* linked)> edit;
  };
  const Case cases[] = {
    {"the linked shader deleted", [](BaseObject*, BaseShader* linked) { BaseShader::Free(linked); }},
    {"another shader with the same settings linked",
     [this](BaseObject* op, BaseShader*) {
       // A second shader with the same brightness as the first, so a result that went only by the
       // shader's settings would not change.
       BaseShader* other = AddMaterialShader(Xcolor);
       other->GetDataInstanceRef().SetFloat(COLORSHADER_BRIGHTNESS, 0.25);
       BaseLink link;
       link.SetLink(other);
       // The link goes through SetParameter, as an edit from outside the operator's container
       // does, instead of writing the container directly.
       ASSERT_TRUE(op->SetParameter(DescID(SHADEROPERATOR_SHADER), GeData(link)));
     }},
    {"the linked shader deleted and brought back by undo",
     [this](BaseObject*, BaseShader* linked) {
       // The deletion is one undo step, so DoUndo brings the shader back.
       doc->StartUndo();
       // The undo entry is added before the shader is freed, while it still exists.
       ASSERT_TRUE(doc->AddUndo(UNDOTYPE::DELETEOBJ, linked));
       BaseShader::Free(linked);
       doc->EndUndo();
       // A build between deletion and undo, so the operator has already followed the link away
       // before the shader returns.
       ExpectBuildEqualsFresh("shader deleted");
       ASSERT_TRUE(doc->DoUndo());
     }},
  };
  // Each case starts from a terrain with no operators and a document with no materials.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    while (BaseObject* op = terrain->GetDown())
      BaseObject::Free(op);
    // Freeing every material also removes the shaders left over from the previous case.
    while (BaseMaterial* mat = doc->GetFirstMaterial())
      BaseMaterial::Free(mat);
    BaseShader* linked = AddMaterialShader(Xcolor);
    // Brightness 0.25 gives the linked color shader a value the terrain shows.
    linked->GetDataInstanceRef().SetFloat(COLORSHADER_BRIGHTNESS, 0.25);
    BaseObject* op = AddShaderOperator(linked);
    ExpectBuildEqualsFresh("built");
    // The edit runs against the operator and shader of this case only.
    c.edit(op, linked);
    ExpectBuildEqualsFresh(c.what);
  }
}

// A spline operator whose spline is disabled: after the build that follows, a second build with no
// change must rebuild nothing.
TEST_F(EditSequenceTest, ASplineOperatorFollowingADisabledSplineIsNotRecomputedAgain)
{
  // One open point list of three points, placed at the document's top level where the operator can
  // link it.
  SplineObject* spline = MakeSpline({{{{-30.0, 0.0, -20.0}, {0.0, 0.0, 10.0}, {30.0, 0.0, -5.0}}, false}});
  ASSERT_NE(spline, nullptr);
  ASSERT_TRUE(doc->InsertObject(spline, nullptr));
  BaseObject* op = Add(ID_OGX_SPLINEOPERATOR, "Spline");
  // The link is written into the container during setup, with no undo step.
  op->GetDataInstanceRef().SetLink(SPLINEOPERATOR_SPLINE, spline);
  ExpectBuildEqualsFresh("built");
  // The spline stays linked but disabled.
  spline->SetEnabled(false);
  ExpectBuildEqualsFresh("spline disabled");
  // Checks that the disabled spline does not keep making the operator look changed on every build.
  ExpectNothingRebuilt("nothing changed since");
}

// ---------------------------------------------------------------------------------------------------
// Undo

TEST_F(EditSequenceTest, ASplineOperatorFollowsTheSplinePointsAnUndoPutsBack)
{
  // The same three-point spline, here named so the document carries a name for it.
  SplineObject* spline = MakeSpline({{{{-30.0, 0.0, -20.0}, {0.0, 0.0, 10.0}, {30.0, 0.0, -5.0}}, false}});
  ASSERT_NE(spline, nullptr);
  spline->SetName("Path");
  ASSERT_TRUE(doc->InsertObject(spline, nullptr));
  BaseObject* op = Add(ID_OGX_SPLINEOPERATOR, "Spline");
  // Width 20 widens the operator's effect along the spline.
  op->GetDataInstanceRef().SetFloat(SPLINEOPERATOR_WIDTH, 20.0);
  op->GetDataInstanceRef().SetLink(SPLINEOPERATOR_SPLINE, spline);
  ExpectBuildEqualsFresh("built");

  doc->StartUndo();
  // A CHANGE undo entry, added before the point moves, so the undo restores the old point.
  ASSERT_TRUE(doc->AddUndo(UNDOTYPE::CHANGE, spline));
  // Index 1 is the middle of the three points.
  spline->GetPointW()[1] = Vector(10.0, 0.0, -25.0);
  // Marks the spline's data as changed, as the edit code does after writing points directly.
  spline->SetDirty(DIRTYFLAGS::DATA);
  doc->EndUndo();
  ExpectBuildEqualsFresh("a point moved");
  // Undo puts back the point at (0, 0, 10); the operator must follow back to it.
  ASSERT_TRUE(doc->DoUndo());
  ExpectBuildEqualsFresh("the move undone");
}

TEST_F(EditSequenceTest, ASplineOperatorFollowsASplineAnUndoBringsBack)
{
  // A copy of a spline, as the undo's own copy is made: its dirty counts are as low as that copy's.
  SplineObject* original = MakeSpline({{{{-30.0, 0.0, -20.0}, {0.0, 0.0, 10.0}, {30.0, 0.0, -5.0}}, false}});
  // Checked before it is cloned.
  ASSERT_NE(original, nullptr);
  // Only the copy goes into the document; the original is freed right away.
  SplineObject* spline = original->GetClone();
  // Free is given a BaseObject* variable, so the SplineObject pointer is copied into one first.
  BaseObject* made = original;
  BaseObject::Free(made);
  ASSERT_NE(spline, nullptr);
  // The copy is the spline the operator links from here on.
  ASSERT_TRUE(doc->InsertObject(spline, nullptr));
  BaseObject* op = Add(ID_OGX_SPLINEOPERATOR, "Spline");
  op->GetDataInstanceRef().SetFloat(SPLINEOPERATOR_WIDTH, 20.0);
  op->GetDataInstanceRef().SetLink(SPLINEOPERATOR_SPLINE, spline);
  ExpectBuildEqualsFresh("built");

  // A point moved and the spline deleted before the next build; the undo brings the moved spline back
  // as a copy of it, which must not pass for the spline the operator last followed.
  spline->GetPointW()[1] = Vector(10.0, 0.0, -25.0);
  // Marks the spline's data as changed, so its dirty count rises past the one the operator last
  // saw.
  spline->SetDirty(DIRTYFLAGS::DATA);
  doc->StartUndo();
  // The undo entry is added before the spline is freed, so the copy it keeps already has the moved
  // point.
  ASSERT_TRUE(doc->AddUndo(UNDOTYPE::DELETEOBJ, spline));
  BaseObject* gone = spline;
  BaseObject::Free(gone);
  doc->EndUndo();
  // Undo inserts a copy of the moved spline; the build must follow it and not treat it as the
  // spline last built from.
  ASSERT_TRUE(doc->DoUndo());
  ExpectBuildEqualsFresh("the deleted spline brought back");
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// The property: seeded random documents edited at random, each edit followed by a build that must equal
// a fresh build of the saved document, and by a second build that must reuse the first.
//
// OGX_EDIT_SEEDS (how many seeds), OGX_EDIT_SEED_START (the first) and OGX_EDIT_STEPS (edits per seed)
// select a longer run; without them the fixed set of CI seeds runs (fewer under the sanitizers).

#ifndef OGX_EDIT_CI_SEEDS
#define OGX_EDIT_CI_SEEDS 40
#endif

namespace
{
// Reads an integer setting from the environment, or fallback when the variable is unset or empty.
// strtoll parses in base 10 and stops at the first character that is not a digit: "12x" gives 12
// and "abc" gives 0.
Int EnvInt(const char* name, Int fallback)
{
  const char* v = std::getenv(name);
  return v && *v ? std::strtoll(v, nullptr, 10) : fallback;
}

// The operator types, generators first.
constexpr Int32 GENERATOR_TYPES[] = {ID_OGX_NOISEOPERATOR, ID_OGX_SHADEROPERATOR, ID_OGX_SPLINEOPERATOR,
                                     ID_OGX_GRADIENTOPERATOR, ID_OGX_GROUPOPERATOR};
// RandomType draws with Pick(5) and Pick(9), so these arrays must keep five and nine entries.
constexpr Int32 FILTER_TYPES[] = {ID_OGX_ADJUSTMENTOPERATOR, ID_OGX_CURVEOPERATOR,  ID_OGX_CLAMPOPERATOR,
                                  ID_OGX_BLUROPERATOR,       ID_OGX_SHARPENOPERATOR, ID_OGX_MIRROROPERATOR,
                                  ID_OGX_FOLDOPERATOR,       ID_OGX_EROSIONOPERATOR, ID_OGX_QUANTIZEOPERATOR};
// RandomValue draws NOISEOPERATOR_TYPE from this list rather than from its lo to hi range.
constexpr Int32 NOISE_TYPES[] = {1, 2, 3, 4, 5, 7, 8, 11, 12, 14, 20, 21, 23, 26, 30, 64};

// One parameter a user edits, with the range its random values come from.
struct Param
{
  // Tells RandomValue how to draw the value and which GeData type to store.
  enum Kind
  {
    FLOAT,
    INT,
    BOOL,
    VECTOR,
  } kind;
  // The container id of the parameter, used both with SetData and with DescID in SetParam.
  Int32 id;
  // For FLOAT and VECTOR, lo and hi bound a uniform real draw (each vector component uses the same
  // range); for INT they are the inclusive integer bounds; BOOL ignores them.
  Float lo;
  Float hi;
};

// Appended to the noise and gradient parameters.
const std::vector<Param> DISTORTION_PARAMS = {
  {Param::BOOL, TERRAINDISTORTION_ENABLE, 0, 1},       {Param::FLOAT, TERRAINDISTORTION_AMOUNT, 0.0, 0.4},
  {Param::FLOAT, TERRAINDISTORTION_SCALE, 0.2, 2.0},   {Param::FLOAT, TERRAINDISTORTION_DIRECTION, 0.0, 3.0},
  {Param::BOOL, TERRAINDISTORTION_OPERATORSPACE, 0, 1}, {Param::VECTOR, TERRAINDISTORTION_OFFSET, -50.0, 50.0},
};

// The parameters of an operator type beyond its blend and band settings. Types not in the switch,
// such as the group operator, get an empty list, and EditOperatorParameter then falls back to
// BLEND_PARAMS.
std::vector<Param> OwnParams(Int32 type)
{
  std::vector<Param> p;
  switch (type)
  {
    case ID_OGX_NOISEOPERATOR:
      // NOISEOPERATOR_TYPE has the range 0 to 0, but RandomValue takes its value from NOISE_TYPES
      // instead.
      p = {{Param::FLOAT, NOISEOPERATOR_OCTAVES, 1.0, 6.0}, {Param::BOOL, NOISEOPERATOR_ABSOLUTE, 0, 1},
           {Param::INT, NOISEOPERATOR_SEED, 0, 999},         {Param::FLOAT, NOISEOPERATOR_SCALE, 0.3, 3.0},
           {Param::BOOL, NOISEOPERATOR_NORMALIZE, 0, 1},     {Param::VECTOR, NOISEOPERATOR_OFFSET, -20.0, 20.0},
           {Param::BOOL, NOISEOPERATOR_WORLDSPACE, 0, 1},    {Param::BOOL, NOISEOPERATOR_INVERT, 0, 1},
           {Param::INT, NOISEOPERATOR_TYPE, 0, 0}};
      // The noise also gets the shared distortion parameters.
      p.insert(p.end(), DISTORTION_PARAMS.begin(), DISTORTION_PARAMS.end());
      break;
    case ID_OGX_GRADIENTOPERATOR:
      p = {{Param::INT, GRADIENTOPERATOR_TYPE, 1, 4},
           {Param::FLOAT, GRADIENTOPERATOR_RADIUS, 5.0, 60.0},
           {Param::FLOAT, GRADIENTOPERATOR_LENGTH, 5.0, 80.0},
           {Param::FLOAT, GRADIENTOPERATOR_DEPTH, 5.0, 60.0}};
      // The gradient gets the same distortion parameters as the noise.
      p.insert(p.end(), DISTORTION_PARAMS.begin(), DISTORTION_PARAMS.end());
      break;
    case ID_OGX_SPLINEOPERATOR:
      p = {{Param::FLOAT, SPLINEOPERATOR_WIDTH, 5.0, 40.0}, {Param::BOOL, SPLINEOPERATOR_ACCUMULATE, 0, 1}};
      break;
    case ID_OGX_SHADEROPERATOR:
      p = {{Param::BOOL, SHADEROPERATOR_INVERT, 0, 1},        {Param::BOOL, SHADEROPERATOR_TILE, 0, 1},
           {Param::BOOL, SHADEROPERATOR_MIRROR, 0, 1},        {Param::FLOAT, SHADEROPERATOR_OFFSETU, -0.5, 0.5},
           {Param::FLOAT, SHADEROPERATOR_OFFSETV, -0.5, 0.5}, {Param::FLOAT, SHADEROPERATOR_LENGTHU, 0.5, 2.0},
           {Param::FLOAT, SHADEROPERATOR_LENGTHV, 0.5, 2.0}};
      break;
    case ID_OGX_ADJUSTMENTOPERATOR:
      p = {{Param::FLOAT, ADJUSTMENTOPERATOR_SCALE, -2.0, 2.0},
           {Param::FLOAT, ADJUSTMENTOPERATOR_OFFSET_RELATIVE, -1.0, 1.0},
           {Param::FLOAT, ADJUSTMENTOPERATOR_OFFSET_ABSOLUTE, -20.0, 20.0},
           {Param::BOOL, ADJUSTMENTOPERATOR_RELATIVE, 0, 1}};
      break;
    case ID_OGX_BLUROPERATOR:
      // Both are INT, so draws are whole numbers from 0 to 3 inclusive.
      p = {{Param::INT, BLUROPERATOR_RADIUS, 0, 3}, {Param::INT, BLUROPERATOR_METHOD, 0, 3}};
      break;
    case ID_OGX_CLAMPOPERATOR:
      p = {{Param::FLOAT, CLAMPOPERATOR_LOW, -10.0, 30.0},
           {Param::FLOAT, CLAMPOPERATOR_HIGH, 20.0, 80.0},
           {Param::BOOL, CLAMPOPERATOR_CLAMP, 0, 1}};
      break;
    // Setting the preset alone does not change the curve; EditOperatorParameter follows it with
    // the apply command.
    case ID_OGX_CURVEOPERATOR: p = {{Param::INT, CURVEOPERATOR_PRESET, 0, 12}}; break;
    case ID_OGX_EROSIONOPERATOR:
      // NewOperator skips EROSIONOPERATOR_DROPLET_COUNT when making a new operator, so a new
      // erosion keeps 1 to 30 droplets; a later parameter edit can still draw 1 to 40.
      p = {{Param::INT, EROSIONOPERATOR_METHOD, 0, 3},
           {Param::INT, EROSIONOPERATOR_THERMAL_ITERATIONS, 1, 3},
           {Param::FLOAT, EROSIONOPERATOR_THERMAL_REMOVAL, 0.0, 1.0},
           {Param::FLOAT, EROSIONOPERATOR_THERMAL_TALUS, 0.0, 1.0},
           {Param::INT, EROSIONOPERATOR_THERMAL_MODE, 0, 4},
           {Param::FLOAT, EROSIONOPERATOR_THERMAL_DEPOSIT, 0.0, 1.0},
           {Param::BOOL, EROSIONOPERATOR_THERMAL_SMOOTH, 0, 1},
           {Param::INT, EROSIONOPERATOR_DROPLET_COUNT, 1, 40},
           {Param::FLOAT, EROSIONOPERATOR_DROPLET_DEPOSITION, 0.0, 1.0},
           {Param::FLOAT, EROSIONOPERATOR_DROPLET_FRICTION, 0.0, 1.0},
           {Param::INT, EROSIONOPERATOR_DROPLET_SEED, 0, 999},
           {Param::FLOAT, EROSIONOPERATOR_NOISE_LOW, 0.0, 0.5},
           {Param::FLOAT, EROSIONOPERATOR_NOISE_HIGH, 0.5, 1.0},
           {Param::FLOAT, EROSIONOPERATOR_NOISE_SIZE, 0.1, 2.0},
           {Param::FLOAT, EROSIONOPERATOR_NOISE_EXPONENT, 0.5, 3.0},
           {Param::FLOAT, EROSIONOPERATOR_NOISE_INFLUENCE, 0.0, 1.0},
           {Param::FLOAT, EROSIONOPERATOR_NOISE_SOFTNESS, 0.0, 1.0},
           {Param::INT, EROSIONOPERATOR_HYDRAULIC_ITERATIONS, 1, 3}};
      break;
    case ID_OGX_FOLDOPERATOR:
      p = {{Param::INT, FOLDOPERATOR_MODE, 0, 1},
           {Param::FLOAT, FOLDOPERATOR_LEVEL, 0.0, 40.0},
           {Param::FLOAT, FOLDOPERATOR_NOISE_AMOUNT, 0.0, 10.0},
           {Param::FLOAT, FOLDOPERATOR_NOISE_SCALE, 0.1, 2.0},
           {Param::FLOAT, FOLDOPERATOR_NOISE_OFFSET, 0.0, 10.0}};
      break;
    case ID_OGX_MIRROROPERATOR:
      p = {{Param::BOOL, MIRROROPERATOR_MIRROR_X, 0, 1},
           {Param::BOOL, MIRROROPERATOR_INVERT, 0, 1},
           {Param::BOOL, MIRROROPERATOR_MIRROR_Z, 0, 1}};
      break;
    case ID_OGX_QUANTIZEOPERATOR: p = {{Param::INT, QUANTIZEOPERATOR_LEVELS, 1, 10}}; break;
    case ID_OGX_SHARPENOPERATOR:
      p = {{Param::INT, SHARPENOPERATOR_METHOD, 0, 3},
           {Param::INT, SHARPENOPERATOR_SIZE, 1, 3},
           {Param::FLOAT, SHARPENOPERATOR_STRENGTH, 0.0, 2.0}};
      break;
    default: break;
  }
  return p;
}

// Shared by all operator types. The blend mode is drawn as an integer from 0 to 14, cast to
// BLENDMODE by the operator.
const std::vector<Param> BLEND_PARAMS = {
  {Param::FLOAT, TERRAINOPERATOR_OPACITY, 0.0, 1.0}, {Param::INT, TERRAINOPERATOR_BLENDMODE, 0, 14},
  {Param::FLOAT, TERRAINOPERATOR_HEIGHT, 0.5, 40.0}, {Param::FLOAT, TERRAINOPERATOR_OFFSET, -10.0, 10.0},
  {Param::FLOAT, TERRAINOPERATOR_FACTOR, 0.0, 2.0},
};
// The low and high ranges overlap (0.3 to 0.4 for slope, 20 to 30 for height), so independent
// draws can put low above high.
const std::vector<Param> BAND_PARAMS = {
  {Param::BOOL, TERRAINOPERATOR_MASKING_SLOPE, 0, 1},
  {Param::FLOAT, TERRAINOPERATOR_MASKING_SLOPE_LOW, 0.0, 0.4},
  {Param::FLOAT, TERRAINOPERATOR_MASKING_SLOPE_HIGH, 0.3, 1.0},
  {Param::FLOAT, TERRAINOPERATOR_MASKING_SLOPE_FALLOFF_LOW, 0.0, 1.0},
  {Param::FLOAT, TERRAINOPERATOR_MASKING_SLOPE_FALLOFF_HIGH, 0.0, 1.0},
  {Param::BOOL, TERRAINOPERATOR_MASKING_HEIGHT, 0, 1},
  {Param::FLOAT, TERRAINOPERATOR_MASKING_HEIGHT_LOW, -10.0, 30.0},
  {Param::FLOAT, TERRAINOPERATOR_MASKING_HEIGHT_HIGH, 20.0, 100.0},
  {Param::FLOAT, TERRAINOPERATOR_MASKING_HEIGHT_FALLOFF_LOW, 0.0, 1.0},
  {Param::FLOAT, TERRAINOPERATOR_MASKING_HEIGHT_FALLOFF_HIGH, 0.0, 1.0},
};
// Edited on the terrain object itself. Resolution edits stay within 2 to 10, while Edit brings a
// resolution above 12, left by a resolution command, back down to 2 to 8.
const std::vector<Param> TERRAIN_PARAMS = {
  {Param::FLOAT, TERRAINOBJECT_SIZE_X, 30.0, 150.0},     {Param::FLOAT, TERRAINOBJECT_SIZE_Z, 30.0, 150.0},
  {Param::INT, TERRAINOBJECT_RESOLUTION_X, 2, 10},        {Param::INT, TERRAINOBJECT_RESOLUTION_Z, 2, 10},
  {Param::INT, TERRAINOBJECT_ISOPARMS, 0, 4},             {Param::BOOL, TERRAINOBJECT_EDGE_FALLOFF, 0, 1},
  {Param::FLOAT, TERRAINOBJECT_EDGE_HEIGHT, -5.0, 5.0},   {Param::BOOL, TERRAINOBJECT_PLANET, 0, 1},
  {Param::FLOAT, TERRAINOBJECT_PLANET_RADIUS, 50.0, 500.0}, {Param::INT, TERRAINOBJECT_TESSELATION, 0, 2},
  {Param::BOOL, TERRAINOBJECT_HULL, 0, 1},                {Param::FLOAT, TERRAINOBJECT_HULL_DEPTH, 1.0, 20.0},
  {Param::BOOL, TERRAINOBJECT_PHONG, 0, 1},
};

// Property fixture: RunSeed reseeds _rng, builds a random document with NewDocument and applies
// random edits, one Edit call per step. After every step it compares the build with a fresh build
// of the saved document, then checks that a second build reuses the first. Every random draw goes
// through _rng in a fixed order, so a seed replays the same document and the same edits.
class EditEqualsFreshTest : public EditSceneTest
{
protected:
  using Rng = std::mt19937_64;

  // A new distribution on every call, drawing from lo up to, but not including, hi.
  Float Uniform(Float lo, Float hi) { return std::uniform_real_distribution<Float>(lo, hi)(_rng); }
  // Returns 0 to n-1; for n of 0 or 1 it returns 0 without drawing from the generator, so PickOf
  // needs a non-empty vector, and callers check for emptiness first.
  Int Pick(Int n) { return n <= 1 ? 0 : std::uniform_int_distribution<Int>(0, n - 1)(_rng); }
  // One draw per call even when p is 0 or 1, which keeps the random sequence the same whatever p
  // is.
  Bool Chance(Float p) { return Uniform(0.0, 1.0) < p; }
  template <typename T>
  T& PickOf(std::vector<T>& v)
  {
    // Returns a reference into v; v must not be empty.
    return v[static_cast<std::size_t>(Pick(static_cast<Int>(v.size())))];
  }

  GeData RandomValue(const Param& p)
  {
    switch (p.kind)
    {
      // A uniform real in [lo, hi).
      case Param::FLOAT: return GeData(Uniform(p.lo, p.hi));
      case Param::INT:
        if (p.id == NOISEOPERATOR_TYPE)
          return GeData(NOISE_TYPES[Pick(static_cast<Int>(std::size(NOISE_TYPES)))]);
        // Inclusive integer range: for lo 1 and hi 4, Pick(4) gives 0 to 3, so the value is 1 to
        // 4.
        return GeData(static_cast<Int32>(p.lo + static_cast<Float>(Pick(static_cast<Int>(p.hi - p.lo) + 1))));
      // Booleans are stored as Int32 0 or 1.
      case Param::BOOL: return GeData(static_cast<Int32>(Chance(0.5) ? 1 : 0));
      case Param::VECTOR: return GeData(Vector(Uniform(p.lo, p.hi), Uniform(p.lo, p.hi), Uniform(p.lo, p.hi)));
    }
    // Every Kind returns inside the switch; this return only covers a value outside the enum.
    return GeData();
  }

  // Renders a drawn value for the edit log. BOOL values are Int32, so they print as 0 or 1; any
  // other type prints as "?".
  static std::string Text(const GeData& d)
  {
    switch (d.GetType())
    {
      case DA_REAL: return std::to_string(d.GetFloat());
      case DA_LONG: return std::to_string(d.GetInt32());
      case DA_VECTOR:
      {
        const Vector v = d.GetVector();
        return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
      }
      default: return "?";
    }
  }

  // A rotation about the y axis by an angle from -3.2 to 3.2 radians, slightly more than a full
  // turn, plus an offset within reach in x and z and within a fifth of reach in y: for reach 20, y
  // lies within ±4.
  Matrix RandomMatrix(Float reach)
  {
    const Float a = Uniform(-3.2, 3.2);
    const Float c = std::cos(a);
    const Float s = std::sin(a);
    return Matrix(Vector(Uniform(-reach, reach), Uniform(-reach * 0.2, reach * 0.2), Uniform(-reach, reach)),
                  Vector(c, 0.0, -s), Vector(0.0, 1.0, 0.0), Vector(s, 0.0, c));
  }

  // ---- the document ------------------------------------------------------------------------------

  std::string Name(const BaseList2D* node) const { return std::string(node->GetName().c_str()); }

  // Depth-first and pre-order: each operator comes before its children, so a group always precedes
  // its contents.
  static void Collect(BaseObject* parent, std::vector<BaseObject*>& out)
  {
    for (BaseObject* op = parent->GetDown(); op; op = op->GetNext())
    {
      out.push_back(op);
      Collect(op, out);
    }
  }
  // Every operator under the terrain at any depth, nested groups included.
  std::vector<BaseObject*> Operators()
  {
    std::vector<BaseObject*> all;
    Collect(terrain, all);
    return all;
  }
  // Every group operator at any depth below the terrain, in the order Operators lists them.
  std::vector<BaseObject*> Groups()
  {
    std::vector<BaseObject*> g;
    for (BaseObject* op : Operators())
      if (op->GetType() == ID_OGX_GROUPOPERATOR)
        g.push_back(op);
    return g;
  }
  // Only the document's top-level objects of that type; objects nested under others are not found.
  std::vector<BaseObject*> TopLevel(Int32 type)
  {
    std::vector<BaseObject*> out;
    for (BaseObject* op = doc->GetFirstObject(); op; op = op->GetNext())
      if (op->GetType() == type)
        out.push_back(op);
    return out;
  }
  // Shaders of every material and of every operator, walking only the first level of each shader
  // list with GetNext. The list can be empty when no material or operator holds a shader.
  std::vector<BaseShader*> Shaders()
  {
    std::vector<BaseShader*> out;
    for (BaseMaterial* mat = doc->GetFirstMaterial(); mat; mat = mat->GetNext())
      for (BaseShader* sh = mat->GetFirstShader(); sh; sh = sh->GetNext())
        out.push_back(sh);
    for (BaseObject* op : Operators())
      for (BaseShader* sh = op->GetFirstShader(); sh; sh = sh->GetNext())
        out.push_back(sh);
    return out;
  }

  // A spline of 3 to 5 points (Pick(3) gives 0 to 2), linear or cubic at even odds, with points
  // within ±60 in x and z and ±5 in y.
  SplineObject* NewSpline()
  {
    const Int32 count = static_cast<Int32>(3 + Pick(3));
    SplineObject* spline = SplineObject::Alloc(count, Chance(0.5) ? SPLINETYPE::LINEAR : SPLINETYPE::CUBIC);
    Vector* p = spline->GetPointW();
    for (Int32 i = 0; i < count; ++i)
      p[i] = Vector(Uniform(-60.0, 60.0), Uniform(-5.0, 5.0), Uniform(-60.0, 60.0));
    // _made numbers every created node, so names stay unique within a seed and repeat across runs
    // of the same seed.
    spline->SetName("Path " + String::IntToString(++_made));
    spline->SetMl(RandomMatrix(10.0));
    return spline;
  }

  // Color, noise or gradient at equal odds, with its settings drawn at once.
  BaseShader* NewShader()
  {
    const Int32 types[] = {Xcolor, Xnoise, Xgradient};
    BaseShader* sh = BaseShader::Alloc(types[Pick(3)]);
    RandomizeShader(sh);
    return sh;
  }
  // Draws new settings for a shader; any type other than color and noise is treated as a gradient.
  void RandomizeShader(BaseShader* sh)
  {
    BaseContainer& bc = sh->GetDataInstanceRef();
    switch (sh->GetType())
    {
      case Xcolor: bc.SetFloat(COLORSHADER_BRIGHTNESS, Uniform(0.0, 1.0)); break;
      case Xnoise:
        bc.SetInt32(NOISESHADER_SEED, static_cast<Int32>(Pick(100)));
        bc.SetFloat(NOISESHADER_SCALE, Uniform(0.05, 0.5));
        break;
      default: bc.SetInt32(GRADIENTSHADER_TYPE, static_cast<Int32>(Pick(3))); break;
    }
  }

  // A masking list with one layer: a field object of the document, or a solid value.
  void RandomFields(BaseObject* op)
  {
    // The list is rebuilt from scratch on each call and replaces the operator's previous one.
    std::unique_ptr<FieldList> list = FieldList::Alloc();
    std::vector<BaseObject*> fields = TopLevel(Ofieldspherical);
    for (BaseObject* f : TopLevel(Ofieldlinear))
      fields.push_back(f);
    std::unique_ptr<FieldLayer> layer;
    // Object layers need a field in the document; with none, a solid layer is always used.
    if (!fields.empty() && Chance(0.8))
    {
      layer = FieldLayer::Alloc(FLobject);
      layer->SetLinkedObject(PickOf(fields));
    }
    else
    {
      layer = FieldLayer::Alloc(FLsolid);
      layer->SetValue(Uniform(0.0, 1.0));
    }
    // Opacity of at least 0.3 keeps the layer's effect visible.
    layer->SetOpacity(Uniform(0.3, 1.0));
    EXPECT_TRUE(list->InsertLayer(std::move(layer), nullptr, nullptr).IsOk());
    // The new list replaces any list the operator already had.
    op->GetDataInstanceRef().SetData(TERRAINOPERATOR_MASKING_FIELDS_LIST, GeData(std::move(list)));
  }

  // Sets the link of shader and spline operators; other types are left as they are.
  void RandomLink(BaseObject* op)
  {
    BaseContainer& bc = op->GetDataInstanceRef();
    if (op->GetType() == ID_OGX_SHADEROPERATOR)
    {
      // A quarter of the time the operator gets a new shader inserted under it and linked.
      if (Chance(0.25))
      {
        // Its own shader, as a user drops one into the link field.
        BaseShader* sh = NewShader();
        EXPECT_TRUE(op->InsertShader(sh));
        bc.SetLink(SHADEROPERATOR_SHADER, sh);
        return;
      }
      // Otherwise any shader in the document, including one inserted under another operator, or no
      // link at all with 10% odds or when there is no shader.
      std::vector<BaseShader*> shaders = Shaders();
      bc.SetLink(SHADEROPERATOR_SHADER, shaders.empty() || Chance(0.1) ? nullptr : PickOf(shaders));
    }
    else if (op->GetType() == ID_OGX_SPLINEOPERATOR)
    {
      // Only top-level splines are candidates, the same set EditLinkedNode edits and deletes.
      std::vector<BaseObject*> splines = TopLevel(Ospline);
      bc.SetLink(SPLINEOPERATOR_SPLINE, splines.empty() || Chance(0.1) ? nullptr : PickOf(splines));
    }
  }

  // A new operator of that type, its settings drawn at random.
  BaseObject* NewOperator(Int32 type)
  {
    // A failed allocation is reported, but op is used below without further checks.
    BaseObject* op = BaseObject::Alloc(type);
    EXPECT_NE(op, nullptr);
    op->SetName(String("Op ") + String::IntToString(++_made));
    BaseContainer& bc = op->GetDataInstanceRef();
    // Noise seeds are drawn at random when a noise operator is made: the seed makes the run repeatable.
    if (type == ID_OGX_NOISEOPERATOR)
      bc.SetInt32(NOISEOPERATOR_SEED, static_cast<Int32>(Pick(1000)));
    // These three are set before the own parameters so every new erosion stays small.
    if (type == ID_OGX_EROSIONOPERATOR)
    {
      // Small simulations: the property is about what is recomputed, not about erosion.
      bc.SetInt32(EROSIONOPERATOR_DROPLET_COUNT, static_cast<Int32>(1 + Pick(30)));
      bc.SetInt32(EROSIONOPERATOR_THERMAL_ITERATIONS, static_cast<Int32>(1 + Pick(3)));
      bc.SetInt32(EROSIONOPERATOR_HYDRAULIC_ITERATIONS, static_cast<Int32>(1 + Pick(3)));
    }
    // Each own parameter is drawn with 30% odds; the droplet count is skipped so the small count
    // set above stays.
    for (const Param& p : OwnParams(type))
      if (Chance(0.3) && p.id != EROSIONOPERATOR_DROPLET_COUNT)
        bc.SetData(p.id, RandomValue(p));
    // Each blend parameter is drawn with 30% odds, each band parameter below with 25%.
    for (const Param& p : BLEND_PARAMS)
      if (Chance(0.3))
        bc.SetData(p.id, RandomValue(p));
    for (const Param& p : BAND_PARAMS)
      if (Chance(0.25))
        bc.SetData(p.id, RandomValue(p));
    // 15% odds of a masking fields list, 20% of a moved matrix and 12% of starting disabled.
    if (Chance(0.15))
      RandomFields(op);
    if (Chance(0.2))
      op->SetMl(RandomMatrix(20.0));
    if (Chance(0.12))
      op->SetEnabled(false);
    // Always called; it changes nothing for types without a link.
    RandomLink(op);
    return op;
  }

  // 45% generators (group included), 55% filters; the indices match the sizes of the two arrays.
  Int32 RandomType() { return Chance(0.45) ? GENERATOR_TYPES[Pick(5)] : FILTER_TYPES[Pick(9)]; }

  // Adds count random operators as the last children of parent. The top level is depth 1; a group
  // drawn at depth 3 or deeper becomes a noise, so groups nest at most two deep. Each group gets 0
  // to 3 children, so empty groups occur.
  void AddOperators(BaseObject* parent, Int count, Int depth)
  {
    for (Int i = 0; i < count; ++i)
    {
      Int32 type = RandomType();
      if (type == ID_OGX_GROUPOPERATOR && depth >= 3)
        type = ID_OGX_NOISEOPERATOR;
      BaseObject* op = NewOperator(type);
      EXPECT_TRUE(op->InsertUnderLast(parent));
      if (type == ID_OGX_GROUPOPERATOR)
        AddOperators(op, Pick(4), depth + 1);
    }
  }

  // Fields, splines and materials are inserted before the terrain and its operators, because
  // RandomFields and RandomLink pick from what the document holds at the moment each operator is
  // made.
  void NewDocument()
  {
    // The fixture's previous document is freed before a new one takes its place.
    BaseDocument::Free(doc);
    doc = BaseDocument::Alloc();
    ASSERT_NE(doc, nullptr);
    // 0 to 2 fields, each spherical or linear at even odds, sized 10 to 80 and placed within 40 of
    // the origin.
    for (Int i = Pick(3); i > 0; --i)
    {
      BaseObject* field = BaseObject::Alloc(Chance(0.5) ? Ofieldspherical : Ofieldlinear);
      field->SetName("Field " + String::IntToString(++_made));
      field->GetDataInstanceRef().SetFloat(FIELDOBJECT_SIZE, Uniform(10.0, 80.0));
      field->SetMl(RandomMatrix(40.0));
      ASSERT_TRUE(doc->InsertObject(field, nullptr));
    }
    // 1 to 2 splines, so spline operators made below usually have something to link.
    for (Int i = 1 + Pick(2); i > 0; --i)
      ASSERT_TRUE(doc->InsertObject(NewSpline(), nullptr));
    // 1 to 2 materials, each holding one shader.
    for (Int i = 1 + Pick(2); i > 0; --i)
    {
      BaseMaterial* mat = BaseMaterial::Alloc();
      mat->SetName("Material " + String::IntToString(++_made));
      ASSERT_TRUE(doc->InsertMaterial(mat));
      ASSERT_TRUE(mat->InsertShader(NewShader()));
    }
    terrain = BaseObject::Alloc(ID_OGX_TERRAINOBJECT);
    ASSERT_NE(terrain, nullptr);
    terrain->SetName("Terrain");
    ASSERT_TRUE(doc->InsertObject(terrain, nullptr));
    // With _maxResolution 8, Pick(7) gives 0 to 6, so each resolution is 2 to 8 and each size 30
    // to 150.
    SetTerrainShape(terrain, static_cast<Int32>(2 + Pick(_maxResolution - 1)),
                    static_cast<Int32>(2 + Pick(_maxResolution - 1)), Uniform(30.0, 150.0), Uniform(30.0, 150.0));
    if (Chance(0.3))
      terrain->SetMl(RandomMatrix(20.0));
    // 3 to 10 operators at the top level, plus whatever the groups among them receive.
    AddOperators(terrain, 3 + Pick(8), 1);
  }

  // ---- the edits ---------------------------------------------------------------------------------

  // One undo step around a change of node, as every user edit makes.
  template <typename F>
  void Undoable(UNDOTYPE type, BaseList2D* node, F&& change)
  {
    // change runs between AddUndo and EndUndo, so the whole change is one undo step that a later
    // DoUndo in Edit reverses. The return value of AddUndo is not checked.
    doc->StartUndo();
    doc->AddUndo(type, node);
    change();
    doc->EndUndo();
  }

  // A parameter set the way the attribute manager sets it.
  std::string SetParam(BaseObject* op, const Param& p)
  {
    // The value is drawn before the undo step opens, so the random sequence does not depend on the
    // undo calls.
    const GeData value = RandomValue(p);
    // SetParameter followed by MSG_DESCRIPTION_POSTSETPARAMETER for the same id, in that order, as
    // one undo step.
    Undoable(UNDOTYPE::CHANGE_SMALL, op, [&] {
      op->SetParameter(DescID(p.id), value);
      const DescID id(p.id);
      DescriptionPostSetValue set{&id};
      op->Message(MSG_DESCRIPTION_POSTSETPARAMETER, &set);
    });
    // The log names the parameter by its numeric id.
    return "set " + Name(op) + " " + std::to_string(p.id) + " = " + Text(value);
  }

  std::string EditOperatorParameter(BaseObject* op)
  {
    // Group operators have no own parameters and edit a blend parameter instead.
    std::vector<Param> params = OwnParams(op->GetType());
    if (params.empty())
      params = BLEND_PARAMS;
    const Param p = PickOf(params);
    std::string done = SetParam(op, p);
    // Applying the preset is a second undo step, so one undo takes back only the apply.
    if (op->GetType() == ID_OGX_CURVEOPERATOR && p.id == CURVEOPERATOR_PRESET)
    {
      // The preset takes effect through the apply button.
      DescriptionCommand command{DescID(CURVEOPERATOR_APPLY)};
      Undoable(UNDOTYPE::CHANGE, op, [&] { op->Message(MSG_DESCRIPTION_COMMAND, &command); });
      done += ", applied";
    }
    return done;
  }

  // Moves op next to anchor in one hierarchy undo step: with under, as its first child (before) or
  // last child; otherwise as its predecessor (before) or its successor. anchor must not be op or
  // lie below op, which callers check.
  std::string Move(BaseObject* op, BaseObject* anchor, Bool before, Bool under, const std::string& what)
  {
    Undoable(UNDOTYPE::CHANGE_HIERARCHY, op, [&] {
      op->Remove();
      if (under)
        EXPECT_TRUE(before ? op->InsertUnder(anchor) : op->InsertUnderLast(anchor));
      else
        EXPECT_TRUE(before ? op->InsertBefore(anchor) : op->InsertAfter(anchor));
    });
    return what + " " + Name(op) + (under ? " under " : before ? " before " : " after ") + Name(anchor);
  }

  // The walk starts at node itself, so a node counts as below itself; this keeps a group out of
  // its own targets as well as out of groups inside it.
  static Bool IsBelow(const BaseObject* node, const BaseObject* ancestor)
  {
    for (; node; node = node->GetUp())
      if (node == ancestor)
        return true;
    return false;
  }

  // Clears the selection first; an empty vector leaves nothing selected.
  void Select(const std::vector<BaseObject*>& objects)
  {
    doc->SetActiveObject(nullptr);
    for (BaseObject* op : objects)
      doc->SetActiveObject(op, SELECTION::ADD);
  }

  std::string RunCommand()
  {
    std::vector<BaseObject*> ops = Operators();
    // Four commands at equal odds.
    switch (Pick(4))
    {
      case 0:
      {
        // Each operator is selected with 30% odds, so the command can run with no selection.
        std::vector<BaseObject*> chosen;
        for (BaseObject* op : ops)
          if (Chance(0.3))
            chosen.push_back(op);
        Select(chosen);
        const Int32 id = Chance(0.5) ? ID_OGX_NEXTBLENDMODE_COMMAND : ID_OGX_PREVIOUSBLENDMODE_COMMAND;
        host::ExecuteCommand(id, doc);
        return "blend-mode command " + std::to_string(id) + " on " + std::to_string(chosen.size()) + " selected";
      }
      case 1:
      {
        // Operators of one list, grouped where the first of them was.
        if (ops.empty())
          return "group: no operator";
        // The chosen operators are consecutive siblings from first, each further one taken with
        // 60% odds until one fails or the list ends.
        BaseObject* first = PickOf(ops);
        std::vector<BaseObject*> chosen{first};
        for (BaseObject* op = first->GetNext(); op && Chance(0.6); op = op->GetNext())
          chosen.push_back(op);
        Select(chosen);
        host::ExecuteCommand(ID_OGX_GROUPOPERATORS_COMMAND, doc);
        return "group " + std::to_string(chosen.size()) + " operators from " + Name(first);
      }
      case 2:
      {
        std::vector<BaseObject*> groups = Groups();
        if (groups.empty())
          return "ungroup: no group";
        BaseObject* group = PickOf(groups);
        // The name is read before the command, which takes the group out.
        const std::string name = Name(group);
        doc->SetActiveObject(group);
        host::ExecuteCommand(ID_OGX_UNGROUPOPERATORS_COMMAND, doc);
        return "ungroup " + name;
      }
      default:
      {
        doc->SetActiveObject(terrain);
        const Int32 id = Chance(0.7) ? ID_OGX_INCREASERESOLUTION_COMMAND : ID_OGX_DECREASERESOLUTION_COMMAND;
        // The shift qualifier is held only for the command and cleared right after, so later
        // commands run without it.
        host::SetQualifiers(QUALIFIER_SHIFT);
        host::ExecuteCommand(id, doc);
        host::SetQualifiers(QUALIFIER_NONE);
        // The log names the command by its numeric id.
        return "resolution command " + std::to_string(id);
      }
    }
  }

  std::string EditLinkedNode()
  {
    // Both lists are gathered before the switch, as the document stood before this edit.
    std::vector<BaseShader*> shaders = Shaders();
    std::vector<BaseObject*> splines = TopLevel(Ospline);
    // Six edits of linked nodes at equal odds.
    switch (Pick(6))
    {
      case 0:
      {
        if (shaders.empty())
          return "no shader";
        BaseShader* sh = PickOf(shaders);
        // The shader's settings are redrawn in one small-change undo step.
        Undoable(UNDOTYPE::CHANGE_SMALL, sh, [&] { RandomizeShader(sh); });
        // Shaders are logged by GUID because they carry no names here.
        return "shader " + std::to_string(sh->GetGUID()) + " settings";
      }
      case 1:
      {
        if (splines.empty())
          return "no spline";
        auto* spline = static_cast<SplineObject*>(PickOf(splines));
        // A point index from 0 to the point count minus 1.
        const Int32 i = static_cast<Int32>(Pick(spline->GetPointCount()));
        const Vector to(Uniform(-60.0, 60.0), Uniform(-5.0, 5.0), Uniform(-60.0, 60.0));
        Undoable(UNDOTYPE::CHANGE, spline, [&] {
          spline->GetPointW()[i] = to;
          // Marks the spline's data as changed after its points are written directly.
          spline->SetDirty(DIRTYFLAGS::DATA);
        });
        return "point " + std::to_string(i) + " of " + Name(spline) + " moved";
      }
      case 2:
      {
        if (splines.empty())
          return "no spline";
        BaseObject* spline = PickOf(splines);
        const Matrix m = RandomMatrix(15.0);
        // Only the spline's matrix changes, not its points.
        Undoable(UNDOTYPE::CHANGE, spline, [&] { spline->SetMl(m); });
        return Name(spline) + " moved";
      }
      case 3:
      {
        // Relinked (or unlinked) by the user.
        std::vector<BaseObject*> linking;
        for (BaseObject* op : Operators())
          if (op->GetType() == ID_OGX_SHADEROPERATOR || op->GetType() == ID_OGX_SPLINEOPERATOR)
            linking.push_back(op);
        if (linking.empty())
          return "nothing links";
        BaseObject* op = PickOf(linking);
        const Bool shader = op->GetType() == ID_OGX_SHADEROPERATOR;
        BaseList2D* target = nullptr;
        // 85% odds of a target when one exists; otherwise the link is cleared.
        if (shader && !shaders.empty() && Chance(0.85))
          target = PickOf(shaders);
        if (!shader && !splines.empty() && Chance(0.85))
          target = PickOf(splines);
        BaseLink link;
        link.SetLink(target);
        const Int32 linkId = shader ? static_cast<Int32>(SHADEROPERATOR_SHADER) : static_cast<Int32>(SPLINEOPERATOR_SPLINE);
        // Set through SetParameter with a BaseLink and without a post-set message, unlike
        // SetParam.
        Undoable(UNDOTYPE::CHANGE_SMALL, op, [&] { op->SetParameter(DescID(linkId), GeData(link)); });
        return "relink " + Name(op) + " to " + (target ? std::to_string(target->GetGUID()) : "nothing");
      }
      case 4:
      {
        if (shaders.empty())
          return "no shader";
        BaseShader* sh = PickOf(shaders);
        // The GUID is read before the shader is freed, for the log.
        const Int guid = sh->GetGUID();
        Undoable(UNDOTYPE::DELETEOBJ, sh, [&] { BaseShader::Free(sh); });
        return "shader " + std::to_string(guid) + " deleted";
      }
      default:
      {
        if (splines.empty())
          return "no spline";
        BaseObject* spline = PickOf(splines);
        // The name is read before the spline is freed, for the log.
        const std::string name = Name(spline);
        Undoable(UNDOTYPE::DELETEOBJ, spline, [&] { BaseObject::Free(spline); });
        return name + " deleted";
      }
    }
  }

  std::string EditScene()
  {
    // The placement and size of fields, and the terrain's own matrix.
    std::vector<BaseObject*> fields = TopLevel(Ofieldspherical);
    for (BaseObject* f : TopLevel(Ofieldlinear))
      fields.push_back(f);
    // With a field in the document, 60% of these edits touch a field, half of them moving it and
    // half resizing it; every other case moves the terrain.
    if (!fields.empty() && Chance(0.6))
    {
      BaseObject* field = PickOf(fields);
      if (Chance(0.5))
      {
        const Matrix m = RandomMatrix(40.0);
        Undoable(UNDOTYPE::CHANGE, field, [&] { field->SetMl(m); });
        return Name(field) + " moved";
      }
      // The size goes through SetParam like any parameter edit, with the same range fields were
      // made with.
      return SetParam(field, Param{Param::FLOAT, FIELDOBJECT_SIZE, 10.0, 80.0});
    }
    const Matrix m = RandomMatrix(20.0);
    Undoable(UNDOTYPE::CHANGE, terrain, [&] { terrain->SetMl(m); });
    return "terrain moved";
  }

  std::string Edit()
  {
    // A resolution above 12 can only come from a resolution command; this is checked first so
    // later builds stay small.
    const BaseContainer& tbc = terrain->GetDataInstanceRef();
    // A resolution command leaves a large grid: the user takes it back down.
    if (tbc.GetInt32(TERRAINOBJECT_RESOLUTION_X) > 12 || tbc.GetInt32(TERRAINOBJECT_RESOLUTION_Z) > 12)
    {
      // X is lowered first when both are too large; for X at 16 the new value is 2 to
      // _maxResolution.
      const Int32 id = tbc.GetInt32(TERRAINOBJECT_RESOLUTION_X) > 12 ? TERRAINOBJECT_RESOLUTION_X
                                                                       : TERRAINOBJECT_RESOLUTION_Z;
      return SetParam(terrain, Param{Param::INT, id, 2, static_cast<Float>(_maxResolution)});
    }

    std::vector<BaseObject*> ops = Operators();
    // kind splits 100 ways: below 16 own parameters, 16 to 23 blend, 24 to 30 band, 31 to 32
    // fields, 33 to 39 enable or hide, 40 to 45 move, 46 to 50 insert, 51 to 54 remove, 55 to 58
    // clone, 59 to 64 in or out of a group, 65 to 68 matrix, 69 to 77 linked nodes, 78 to 80
    // scene, 81 to 84 terrain, 85 to 91 undo, 92 to 96 commands, 97 to 99 nothing.
    const Int kind = Pick(100);
    // The branches below 70 pick from ops, so an empty terrain inserts an operator instead; from
    // 70 up nothing reads ops.
    if (ops.empty() && kind < 70)
    {
      BaseObject* op = NewOperator(RandomType());
      // A new-object undo step around the insertion, so undo can take the operator back out.
      Undoable(UNDOTYPE::NEWOBJ, op, [&] { EXPECT_TRUE(op->InsertUnderLast(terrain)); });
      return "insert " + Name(op) + " (" + std::to_string(op->GetType()) + ") into the empty terrain";
    }
    if (kind < 16)
      return EditOperatorParameter(PickOf(ops));
    if (kind < 24)
      return SetParam(PickOf(ops), PickOf(const_cast<std::vector<Param>&>(BLEND_PARAMS)));
    if (kind < 31)
      return SetParam(PickOf(ops), PickOf(const_cast<std::vector<Param>&>(BAND_PARAMS)));
    if (kind < 33)
    {
      BaseObject* op = PickOf(ops);
      // The masking list is replaced in one change undo step.
      Undoable(UNDOTYPE::CHANGE, op, [&] { RandomFields(op); });
      return "fields of " + Name(op);
    }
    if (kind < 40)
    {
      BaseObject* op = PickOf(ops);
      if (Chance(0.25))
      {
        // Hidden in the editor: out of the queue as a disabled operator is.
        const MODE mode = op->GetEditorMode() == MODE::OFF ? MODE::ON : MODE::OFF;
        Undoable(UNDOTYPE::CHANGE_SMALL, op, [&] { op->SetEditorMode(mode); });
        return std::string(mode == MODE::OFF ? "hide " : "show ") + Name(op);
      }
      // Toggles the enabled state as one small-change undo step.
      const Bool enable = !op->IsEnabled();
      Undoable(UNDOTYPE::CHANGE_SMALL, op, [&] { op->SetEnabled(enable); });
      return std::string(enable ? "enable " : "disable ") + Name(op);
    }
    if (kind < 46)
    {
      BaseObject* op = PickOf(ops);
      // Up means in front of the predecessor and down means after the successor; an only child
      // does not move, and the step still counts as an edit.
      if (Chance(0.5) && op->GetPred())
        return Move(op, op->GetPred(), true, false, "move up");
      if (op->GetNext())
        return Move(op, op->GetNext(), false, false, "move down");
      return "move: nowhere";
    }
    if (kind < 51)
    {
      BaseObject* op = NewOperator(RandomType());
      // The new operator goes under any group or under the terrain itself.
      std::vector<BaseObject*> parents = Groups();
      parents.push_back(terrain);
      BaseObject* parent = PickOf(parents);
      std::vector<BaseObject*> children;
      for (BaseObject* c = parent->GetDown(); c; c = c->GetNext())
        children.push_back(c);
      Undoable(UNDOTYPE::NEWOBJ, op, [&] {
        // Appended when the parent is empty or with 30% odds, otherwise put in front of a random
        // child.
        if (children.empty() || Chance(0.3))
          EXPECT_TRUE(op->InsertUnderLast(parent));
        else
          EXPECT_TRUE(op->InsertBefore(PickOf(children)));
      });
      return "insert " + Name(op) + " (" + std::to_string(op->GetType()) + ") under " + Name(parent) + " at " +
             PlaceOf(op);
    }
    if (kind < 55)
    {
      BaseObject* op = PickOf(ops);
      const std::string name = Name(op);
      // The name is read before the operator is freed, for the log.
      Undoable(UNDOTYPE::DELETEOBJ, op, [&] { BaseObject::Free(op); });
      return "remove " + name;
    }
    if (kind < 59)
    {
      BaseObject* op = PickOf(ops);
      // The clone gets its own name and is inserted right after the operator it copies.
      BaseObject* clone = op->GetClone();
      clone->SetName(String("Op ") + String::IntToString(++_made));
      Undoable(UNDOTYPE::NEWOBJ, clone, [&] { EXPECT_TRUE(clone->InsertAfter(op)); });
      return "clone " + Name(op) + " as " + Name(clone);
    }
    if (kind < 65)
    {
      BaseObject* op = PickOf(ops);
      std::vector<BaseObject*> targets;
      // Groups that are op itself or lie below op are left out, so op is never moved into its own
      // subtree.
      for (BaseObject* g : Groups())
        if (!IsBelow(g, op))
          targets.push_back(g);
      // An operator inside a group goes, with 50% odds, in front of or after that group; otherwise
      // it moves into a group as its first or last child.
      if (op->GetUp() != terrain && Chance(0.5))
        return Move(op, op->GetUp(), Chance(0.5), false, "out of its group:");
      if (targets.empty())
        return "into a group: none";
      return Move(op, PickOf(targets), Chance(0.5), true, "into a group:");
    }
    if (kind < 69)
    {
      BaseObject* op = PickOf(ops);
      // A new matrix within 20 in x and z.
      const Matrix m = RandomMatrix(20.0);
      Undoable(UNDOTYPE::CHANGE, op, [&] { op->SetMl(m); });
      return Name(op) + " moved";
    }
    if (kind < 78)
      return EditLinkedNode();
    if (kind < 81)
      return EditScene();
    if (kind < 85)
      return SetParam(terrain, PickOf(const_cast<std::vector<Param>&>(TERRAIN_PARAMS)));
    // Reverses the most recent undo step, whichever kind of edit made it.
    if (kind < 92)
      return doc->DoUndo() ? "undo" : "undo: nothing to undo";
    if (kind < 97)
      return RunCommand();
    return "nothing";
  }

  // ---- the run -----------------------------------------------------------------------------------

  // Runs one seed; false (after reporting the seed and its edits) at the first difference.
  Bool RunSeed(UInt64 seed, Int steps)
  {
    // Reseeding and resetting _made makes a seed replay the same document, edits and names.
    _rng.seed(seed);
    _made = 0;
    NewDocument();
    // Index 0 in the log stands for the document as generated, so log indices match step numbers.
    std::vector<std::string> edits{"the document as generated"};
    // Reports the seed and every edit so far, so the failing run can be replayed with
    // OGX_EDIT_SEED_START.
    auto report = [&](const std::string& what) {
      std::string list;
      for (std::size_t i = 0; i < edits.size(); ++i)
        list += "  " + std::to_string(i) + ": " + edits[i] + "\n";
      ADD_FAILURE() << "seed " << seed << ": " << what << "\nedits:\n" << list;
      return false;
    };
    // steps + 1 rounds: round 0 checks the document as generated, before any edit.
    for (Int step = 0; step <= steps; ++step)
    {
      if (step > 0)
        edits.push_back(Edit());
      const BuildRecord edited = Build();
      // An empty difference means the edited build equals a fresh build of the saved document.
      const std::string difference = Difference(edited, Fresh(doc));
      if (!difference.empty())
        return report("after edit " + std::to_string(step) + " the edited terrain differs from a fresh build: " +
                      difference);
      // Nothing changed since: the host's cache is kept, nothing is rebuilt.
      const Int caches = terrain->GetDirty(DIRTYFLAGS::CACHE);
      // The result of this second build is not compared; only the dirty count is checked.
      Build();
      if (terrain->GetDirty(DIRTYFLAGS::CACHE) != caches)
        return report("after edit " + std::to_string(step) + " a build without any change rebuilt the terrain");
      // Counts only edits whose checks passed, summed over all seeds for the report.
      if (step > 0)
        ++_edits;
    }
    return true;
  }

  // Seeded by RunSeed before any draw.
  Rng _rng;
  // Numbers the nodes made in the current seed, for unique names.
  Int _made = 0;
  // Edits that passed, across all seeds of the test.
  Int _edits = 0;
  // The largest resolution for new documents and the bound the resolution fix-up in Edit draws up
  // to.
  Int _maxResolution = 8;
};

TEST_F(EditEqualsFreshTest, EveryEditedTerrainEqualsAFreshBuildOfItsDocument)
{
  // By default seeds 1 to OGX_EDIT_CI_SEEDS, 30 edits each.
  const Int seeds = EnvInt("OGX_EDIT_SEEDS", OGX_EDIT_CI_SEEDS);
  const Int first = EnvInt("OGX_EDIT_SEED_START", 1);
  const Int steps = EnvInt("OGX_EDIT_STEPS", 30);
  Int failed = 0;
  // Stops after three failing seeds, so a general failure does not report every seed.
  for (Int s = first; s < first + seeds && failed < 3; ++s)
    if (!RunSeed(static_cast<UInt64>(s), steps))
      ++failed;
  // Casts to long long to match %lld whatever type Int is.
  std::printf("%lld seeds from %lld, %lld edits, %lld failed\n", static_cast<long long>(seeds),
              static_cast<long long>(first), static_cast<long long>(_edits), static_cast<long long>(failed));
}
} // namespace
