// An edited terrain equals the same terrain built from scratch: the edit sequences that once left stale
// output behind, each rebuilt after every step and compared with a fresh load of the saved document.
#include <gtest/gtest.h>

#include <functional>

#include "host/shading/shaders.h"
#include "support/edit_scene.h"
#include "support/splines.h"

using namespace ogx_test;

namespace
{
class EditSequenceTest : public EditSceneTest
{
protected:
  // A height band that weighs a flat terrain of 0 with 0: whatever the operator makes disappears once
  // the band applies (it has a predecessor).
  static void SetHeightBand(BaseObject* op)
  {
    BaseContainer& bc = op->GetDataInstanceRef();
    bc.SetBool(TERRAINOPERATOR_MASKING_HEIGHT, true);
    bc.SetFloat(TERRAINOPERATOR_MASKING_HEIGHT_LOW, 10.0);
    bc.SetFloat(TERRAINOPERATOR_MASKING_HEIGHT_HIGH, 1000.0);
  }

  BaseShader* AddMaterialShader(Int32 type)
  {
    BaseMaterial* mat = BaseMaterial::Alloc();
    EXPECT_TRUE(doc->InsertMaterial(mat));
    BaseShader* sh = BaseShader::Alloc(type);
    EXPECT_TRUE(mat->InsertShader(sh));
    return sh;
  }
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
  BaseObject* group = Add(ID_OGX_GROUPOPERATOR, "Group");
  BaseObject* noise = Add(ID_OGX_NOISEOPERATOR, "Noise", group);
  SetHeightBand(noise);
  BaseObject* gradient = Add(ID_OGX_GRADIENTOPERATOR, "Gradient");
  ExpectBuildEqualsFresh("built");
  gradient->SetEnabled(false);
  ExpectBuildEqualsFresh("gradient disabled");
  MoveBefore(gradient, noise);
  ExpectBuildEqualsFresh("gradient moved into the group before the noise");
}

TEST_F(EditSequenceTest, ASharpenMovedBeforeAMaskedNoiseInAGroupReblendsIt)
{
  BaseObject* group = Add(ID_OGX_GROUPOPERATOR, "Group");
  BaseObject* noise = Add(ID_OGX_NOISEOPERATOR, "Noise", group);
  SetHeightBand(noise);
  BaseObject* sharpen = Add(ID_OGX_SHARPENOPERATOR, "Sharpen");
  ExpectBuildEqualsFresh("built");
  sharpen->SetEnabled(false);
  ExpectBuildEqualsFresh("sharpen disabled");
  MoveBefore(sharpen, noise);
  ExpectBuildEqualsFresh("sharpen moved into the group before the noise");
}

TEST_F(EditSequenceTest, AFilterAfterATerrainLevelMaskedNoiseGainingAPredecessorIsRecomputed)
{
  BaseObject* noise = Add(ID_OGX_NOISEOPERATOR, "Noise");
  SetHeightBand(noise);
  Add(ID_OGX_BLUROPERATOR, "Blur");
  BaseObject* idle = Add(ID_OGX_GRADIENTOPERATOR, "Idle");
  idle->SetEnabled(false);
  ExpectBuildEqualsFresh("built");
  MoveBefore(idle, noise);
  ExpectBuildEqualsFresh("a disabled operator moved before the noise");
}

// ---------------------------------------------------------------------------------------------------
// A filter whose input changed while it was out of the queue

TEST_F(EditSequenceTest, AClonedSharpenEnabledAfterAnInsertionBeforeItIsRecomputed)
{
  Add(ID_OGX_GRADIENTOPERATOR, "Gradient");
  BaseObject* sharpen = Add(ID_OGX_SHARPENOPERATOR, "Sharpen");
  BaseObject* group = Add(ID_OGX_GROUPOPERATOR, "Group");
  Add(ID_OGX_NOISEOPERATOR, "Noise", group);
  BaseObject* mirror = Add(ID_OGX_MIRROROPERATOR, "Mirror");
  mirror->SetEnabled(false);
  ExpectBuildEqualsFresh("built");

  BaseObject* mirror2 = Add(ID_OGX_MIRROROPERATOR, "Mirror 2");
  MoveAfter(mirror2, group);
  ExpectBuildEqualsFresh("mirror inserted after the group");
  BaseObject* clone = sharpen->GetClone();
  ASSERT_NE(clone, nullptr);
  ASSERT_TRUE(clone->InsertAfter(mirror));
  ExpectBuildEqualsFresh("sharpen cloned after the disabled mirror");
  clone->SetEnabled(false);
  ExpectBuildEqualsFresh("clone disabled");
  BaseObject* adjustment = Add(ID_OGX_ADJUSTMENTOPERATOR, "Adjustment");
  MoveAfter(adjustment, mirror2);
  adjustment->GetDataInstanceRef().SetInt32(TERRAINOPERATOR_BLENDMODE, static_cast<Int32>(BLENDMODE::OVERLAY));
  adjustment->GetDataInstanceRef().SetFloat(ADJUSTMENTOPERATOR_OFFSET_ABSOLUTE, 19.375);
  ExpectBuildEqualsFresh("adjustment inserted after the new mirror");
  clone->SetEnabled(true);
  ExpectBuildEqualsFresh("clone enabled");
}

TEST_F(EditSequenceTest, AFilterEnabledAfterAnEarlierGeneratorChangedIsRecomputed)
{
  // The queue is [A, B, F]; F's list predecessor is a disabled operator that never changes.
  BaseObject* a = Add(ID_OGX_NOISEOPERATOR, "A");
  Add(ID_OGX_GRADIENTOPERATOR, "B");
  Add(ID_OGX_GRADIENTOPERATOR, "Idle")->SetEnabled(false);
  BaseObject* f = Add(ID_OGX_BLUROPERATOR, "F");
  ExpectBuildEqualsFresh("built");
  f->SetEnabled(false);
  a->GetDataInstanceRef().SetFloat(NOISEOPERATOR_SCALE, 3.5);
  ExpectBuildEqualsFresh("filter disabled, first generator changed");
  f->SetEnabled(true);
  ExpectBuildEqualsFresh("filter enabled");
}

// ---------------------------------------------------------------------------------------------------
// Links that stop resolving

TEST_F(EditSequenceTest, AClonedShaderOperatorWhoseOriginalIsRemovedLosesTheShader)
{
  BaseObject* original = AddShaderOperator(nullptr);
  BaseShader* sh = BaseShader::Alloc(Xnoise);
  ASSERT_TRUE(original->InsertShader(sh));
  original->GetDataInstanceRef().SetLink(SHADEROPERATOR_SHADER, sh);
  ExpectBuildEqualsFresh("built");
  // A host clone links the original's shader, not its own copy of it.
  BaseObject* clone = original->GetClone();
  ASSERT_NE(clone, nullptr);
  ASSERT_TRUE(clone->InsertAfter(original));
  ExpectBuildEqualsFresh("cloned");
  BaseObject::Free(original);
  ExpectBuildEqualsFresh("original removed");
}

TEST_F(EditSequenceTest, AShaderOperatorFollowsItsLinkedShaderAway)
{
  struct Case
  {
    const char* what;
    std::function<void(BaseObject* op, BaseShader* linked)> edit;
  };
  const Case cases[] = {
    {"the linked shader deleted", [](BaseObject*, BaseShader* linked) { BaseShader::Free(linked); }},
    {"another shader with the same settings linked",
     [this](BaseObject* op, BaseShader*) {
       BaseShader* other = AddMaterialShader(Xcolor);
       other->GetDataInstanceRef().SetFloat(COLORSHADER_BRIGHTNESS, 0.25);
       BaseLink link;
       link.SetLink(other);
       ASSERT_TRUE(op->SetParameter(DescID(SHADEROPERATOR_SHADER), GeData(link)));
     }},
    {"the linked shader deleted and brought back by undo",
     [this](BaseObject*, BaseShader* linked) {
       doc->StartUndo();
       ASSERT_TRUE(doc->AddUndo(UNDOTYPE::DELETEOBJ, linked));
       BaseShader::Free(linked);
       doc->EndUndo();
       ExpectBuildEqualsFresh("shader deleted");
       ASSERT_TRUE(doc->DoUndo());
     }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    while (BaseObject* op = terrain->GetDown())
      BaseObject::Free(op);
    while (BaseMaterial* mat = doc->GetFirstMaterial())
      BaseMaterial::Free(mat);
    BaseShader* linked = AddMaterialShader(Xcolor);
    linked->GetDataInstanceRef().SetFloat(COLORSHADER_BRIGHTNESS, 0.25);
    BaseObject* op = AddShaderOperator(linked);
    ExpectBuildEqualsFresh("built");
    c.edit(op, linked);
    ExpectBuildEqualsFresh(c.what);
  }
}

// ---------------------------------------------------------------------------------------------------
// Undo

TEST_F(EditSequenceTest, ASplineOperatorFollowsTheSplinePointsAnUndoPutsBack)
{
  SplineObject* spline = MakeSpline({{{{-30.0, 0.0, -20.0}, {0.0, 0.0, 10.0}, {30.0, 0.0, -5.0}}, false}});
  ASSERT_NE(spline, nullptr);
  spline->SetName("Path");
  ASSERT_TRUE(doc->InsertObject(spline, nullptr));
  BaseObject* op = Add(ID_OGX_SPLINEOPERATOR, "Spline");
  op->GetDataInstanceRef().SetFloat(SPLINEOPERATOR_WIDTH, 20.0);
  op->GetDataInstanceRef().SetLink(SPLINEOPERATOR_SPLINE, spline);
  ExpectBuildEqualsFresh("built");

  doc->StartUndo();
  ASSERT_TRUE(doc->AddUndo(UNDOTYPE::CHANGE, spline));
  spline->GetPointW()[1] = Vector(10.0, 0.0, -25.0);
  spline->SetDirty(DIRTYFLAGS::DATA);
  doc->EndUndo();
  ExpectBuildEqualsFresh("a point moved");
  ASSERT_TRUE(doc->DoUndo());
  ExpectBuildEqualsFresh("the move undone");
}

TEST_F(EditSequenceTest, ASplineOperatorFollowsASplineAnUndoBringsBack)
{
  // A copy of a spline, as the undo's own copy is made: its dirty counts are as low as that copy's.
  SplineObject* original = MakeSpline({{{{-30.0, 0.0, -20.0}, {0.0, 0.0, 10.0}, {30.0, 0.0, -5.0}}, false}});
  ASSERT_NE(original, nullptr);
  SplineObject* spline = original->GetClone();
  BaseObject* made = original;
  BaseObject::Free(made);
  ASSERT_NE(spline, nullptr);
  ASSERT_TRUE(doc->InsertObject(spline, nullptr));
  BaseObject* op = Add(ID_OGX_SPLINEOPERATOR, "Spline");
  op->GetDataInstanceRef().SetFloat(SPLINEOPERATOR_WIDTH, 20.0);
  op->GetDataInstanceRef().SetLink(SPLINEOPERATOR_SPLINE, spline);
  ExpectBuildEqualsFresh("built");

  // A point moved and the spline deleted before the next build; the undo brings the moved spline back
  // as a copy of it, which must not pass for the spline the operator last followed.
  spline->GetPointW()[1] = Vector(10.0, 0.0, -25.0);
  spline->SetDirty(DIRTYFLAGS::DATA);
  doc->StartUndo();
  ASSERT_TRUE(doc->AddUndo(UNDOTYPE::DELETEOBJ, spline));
  BaseObject* gone = spline;
  BaseObject::Free(gone);
  doc->EndUndo();
  ASSERT_TRUE(doc->DoUndo());
  ExpectBuildEqualsFresh("the deleted spline brought back");
}
} // namespace
