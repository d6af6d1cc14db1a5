/*
 * Tests the blur filter operator: registration and description, the order in which Init writes its
 * parameters, the conversion when old files are read, the computed heights, and cancellation. Each
 * test adds blurs through the filter-operator fixture (`AddOperator`, `Shape`, `input`, `Compute`,
 * `Output`) and compares the output cells bit for bit. The box is compared with a separable
 * reference built by `BoxReference`; the Gaussians are compared with `MirroredReference` of
 * kernels initialised independently from `OGX::Convolution`. The cancellation tests put a
 * `HostThread` into the context through a `HierarchyContext`, then count the tests each pass makes
 * or arm a break at a chosen test.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "host/core/alloc.h"
#include "host/core/thread.h"
#include "host/scene/description.h"
#include "host/scene/hyperfile.h"
#include "host/scene/scenefile.h"
#include "orogenix/convolution.h"
#include "support/filter_operator_fixture.h"

using namespace ogx_test;

namespace
{
// Adds `AddBlur` and `BoxReference` to the filter-operator fixture; both read or write the
// fixture's shared `input` and document.
class BlurOperatorTest : public FilterOperatorTest
{
protected:
  // Sets method and radius after the default Init values are written. If `AddOperator` returns
  // null, the same null comes back.
  BaseObject* AddBlur(Int32 method, Int32 radius)
  {
    BaseObject* op = AddOperator(ID_OGX_BLUROPERATOR);
    if (op)
    {
      op->GetDataInstanceRef().SetInt32(BLUROPERATOR_METHOD, method);
      op->GetDataInstanceRef().SetInt32(BLUROPERATOR_RADIUS, radius);
    }
    return op;
  }

  // The box of radius r as the reference takes it: 2r + 1 taps of 1 / (2r + 1), no further factor.
  std::vector<Float> BoxReference(Int r) const
  {
    // For example, r = 2 gives 5 taps of 0.2, and r = 0 gives a single tap of 1, the identity.
    // This is the case the box test checks against the input itself.
    const Int window = 2 * r + 1;
    // The reference uses the fixture's current `input`, so it must be built after the `Shape` call
    // of the case it checks.
    return ReferenceSeparable(Cells(input), input.width, input.height,
                              std::vector<Float>(static_cast<std::size_t>(window), 1.0 / static_cast<Float>(window)),
                              1.0);
  }
};
} // namespace

// ---------------------------------------------------------------------------------------------------
// Registration, description, parameters

TEST_F(BlurOperatorTest, RegistersAsAFilterWithItsIconAndDescription)
{
  ExpectRegisteredFilter(ID_OGX_BLUROPERATOR, "Blur", "#$34Blur", "obluroperator", 2, 448, 0);
  // Blur first, sharpen second, as start-up registers them.
  ASSERT_EQ(g_operatorRegistry.GetCount(), 2);
  // The registry is read by position, so a change in start-up registration order fails this line
  // even when both operators register.
  EXPECT_EQ(g_operatorRegistry[0].id, ID_OGX_BLUROPERATOR);

  ExpectDescribed(AddBlur(0, 2), {BLUROPERATOR_RADIUS, BLUROPERATOR_METHOD}, BLUROPERATOR_METHOD);
}

// `OwnIds` keeps the container's ids in the order they were written, limited to the two asked for.
// Reading {10002, 10001} back shows the method (10002) is written before the radius (10001).
TEST_F(BlurOperatorTest, InitWritesTheMethodThenTheRadius)
{
  BaseObject* op = AddOperator(ID_OGX_BLUROPERATOR);
  const BaseContainer& bc = op->GetDataInstanceRef();
  EXPECT_EQ(bc.GetInt32(BLUROPERATOR_METHOD, -1), 0);
  EXPECT_EQ(bc.GetInt32(BLUROPERATOR_RADIUS, -1), 2);
  EXPECT_EQ(OwnIds(bc, {10001, 10002}), (std::vector<Int32>{10002, 10001}));
  // A filter: no height range asked for, and the filter blend defaults.
  EXPECT_EQ(static_cast<Int32>(OperatorData(op)->GetOperatorFlags(op)), 1);
  EXPECT_EQ(bc.GetInt32(TERRAINOPERATOR_BLENDMODE, -1), 0);
}

// Method 2 and method 3 are the fixed 3x3 and 5x5 kernels in the Gaussian test. Every other value
// keeps the radius enabled, including the out-of-range -1, 4 and 5. The method field is enabled in
// every case.
TEST_F(BlurOperatorTest, RadiusIsDisabledForTheFixedKernels)
{
  BaseObject* op = AddBlur(0, 2);
  BaseContainer& bc = op->GetDataInstanceRef();
  for (const Int32 method : {-1, 0, 1, 2, 3, 4, 5})
  {
    bc.SetInt32(BLUROPERATOR_METHOD, method);
    EXPECT_EQ(op->GetDEnabling(DescID(BLUROPERATOR_RADIUS), GeData()), method != 2 && method != 3) << method;
    EXPECT_TRUE(op->GetDEnabling(DescID(BLUROPERATOR_METHOD), GeData())) << method;
  }
}

// Ids come back in radius, method order, unlike the Init write order checked above.
TEST_F(BlurOperatorTest, DirtyIdsAreTheRadiusAndTheMethod)
{
  BaseObject* op = AddBlur(0, 2);
  BaseArray<Int32> ids;
  ASSERT_TRUE(OperatorData(op)->GetDirtyParameterIds(ids, op->GetDataInstanceRef()));
  EXPECT_EQ(std::vector<Int32>(ids.begin(), ids.end()), (std::vector<Int32>{10001, 10002}));

  host::ResetLogs();
  BaseArray<Int32> failing;
  Bool listed;
  {
    // While the scope lasts, the list stops after one id. The call returns false and leaves the
    // array's allocation message as the console's last line.
    host::ScopedAllocationFailure fail(2);
    listed = OperatorData(op)->GetDirtyParameterIds(failing, op->GetDataInstanceRef());
  }
  EXPECT_FALSE(listed);
  EXPECT_EQ(failing.GetCount(), 1);
  EXPECT_EQ(host::Console().GetLast(), String("Array allocation failed!"));
}

// At level 0, method 4 becomes 1 and a box radius (method 0) is halved, truncating toward zero: 5
// → 2, 1 → 0, -5 → -2. The other methods keep their radius, and levels 1 and 2 change nothing.
TEST_F(BlurOperatorTest, LevelZeroScenesRenumberTheGaussianAndHalveTheBoxRadius)
{
  struct Case
  {
    Int32 level;
    Int32 method, radius;
    Int32 wantMethod, wantRadius;
  };
  const Case cases[] = {
    {0, 4, 7, 1, 7}, {0, 0, 5, 0, 2}, {0, 0, 1, 0, 0}, {0, 0, -5, 0, -2}, {0, 1, 9, 1, 9},
    {0, 2, 9, 2, 9}, {0, 3, 6, 3, 6}, {1, 4, 7, 4, 7}, {1, 0, 5, 0, 5},   {2, 0, 5, 0, 5},
  };
  for (const Case& c : cases)
  {
    BaseObject* op = AddBlur(c.method, c.radius);
    // The hyperfile holds no data; the conversion works on the values `AddBlur` already put into
    // the container.
    HyperFile hf;
    EXPECT_TRUE(OperatorData(op)->Read(op, &hf, c.level));
    const BaseContainer& bc = op->GetDataInstanceRef();
    EXPECT_EQ(bc.GetInt32(BLUROPERATOR_METHOD), c.wantMethod) << c.level << " " << c.method << " " << c.radius;
    EXPECT_EQ(bc.GetInt32(BLUROPERATOR_RADIUS), c.wantRadius) << c.level << " " << c.method << " " << c.radius;
  }

  // Through a scene file: the base's own level-0 update runs as well (the height of a multiplicative
  // mode moves into the factor).
  const String scene = R"({"format": "ogx-scene", "version": 1, "objects": [
    {"type": "obluroperator", "level": 0, "params": {"10002": {"Int32": 0}, "10001": {"Int32": 9},
     "1002": {"Int32": 3}, "1003": {"Float": 4.0}}},
    {"type": "obluroperator", "level": 0, "params": {"10002": {"Int32": 4}, "10001": {"Int32": 9}}},
    {"type": "obluroperator", "level": 2, "params": {"10002": {"Int32": 0}, "10001": {"Int32": 9}}}]})";
  // The first object, method 0 with radius 9, must load with radius 4 and factor 4.0. The second,
  // method 4, loads as 1. The third, at level 2, keeps radius 9.
  Result<BaseDocument*> loaded = host::LoadDocumentFromText(scene, "scene.json");
  ASSERT_TRUE(loaded.IsOk()) << loaded.GetError().GetMessage().c_str();
  BaseObject* first = loaded.GetValue()->GetFirstObject();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetDataInstanceRef().GetInt32(BLUROPERATOR_RADIUS), 4);
  EXPECT_EQ(first->GetDataInstanceRef().GetFloat(TERRAINOPERATOR_FACTOR), 4.0);
  EXPECT_EQ(first->GetNext()->GetDataInstanceRef().GetInt32(BLUROPERATOR_METHOD), 1);
  EXPECT_EQ(first->GetNext()->GetNext()->GetDataInstanceRef().GetInt32(BLUROPERATOR_RADIUS), 9);
  BaseDocument* doc = loaded.GetValue();
  // The loaded document belongs to the test and is freed here.
  BaseDocument::Free(doc);
}

// ---------------------------------------------------------------------------------------------------
// Computation

TEST_F(BlurOperatorTest, BoxMatchesTheClampedReferenceAndKeepsTheRange)
{
  struct Size
  {
    Int w, h;
  };
  // The 1-wide and 1-tall sizes, with radii up to 7, make most taps fall outside the grid. The
  // shape seed (w + h) differs per size.
  for (const Size s : {Size{1, 1}, Size{1, 9}, Size{9, 1}, Size{13, 7}, Size{40, 30}})
    for (const Int32 r : {0, 1, 2, 7})
    {
      Shape(s.w, s.h, static_cast<unsigned>(s.w + s.h));
      BaseObject* op = AddBlur(BLURMETHOD_BOX, r);
      ASSERT_TRUE(Compute(op).IsOk());
      const std::string what = std::to_string(s.w) + " x " + std::to_string(s.h) + " r " + std::to_string(r);
      EXPECT_EQ(FirstDifference(Cells(Output(op)), BoxReference(r)), -1) << what;
      // The `true` here, like the `true` for the refused Gaussian, sets apart the cases that leave
      // the range as it was; the computed Gaussians pass `false`.
      ExpectInputShape(op, true, what);
      // Radius 0 is a window of one cell of weight 1: the input itself.
      if (r == 0)
      {
        EXPECT_EQ(Cells(Output(op)), Cells(input)) << what;
      }
    }
}

// Method 4 computes as a box here, even though reading a level-0 file turns it into method 1.
TEST_F(BlurOperatorTest, MethodsOutsideTheGaussiansAreTheBox)
{
  Shape(21, 17);
  for (const Int32 method : {-1, 5, 4})
  {
    BaseObject* op = AddBlur(method, 3);
    ASSERT_TRUE(Compute(op).IsOk());
    EXPECT_EQ(FirstDifference(Cells(Output(op)), BoxReference(3)), -1) << method;
  }
}

// Method 1 builds a Gaussian from the radius; methods 2 and 3 use the fixed 3x3 and 5x5 kernels.
// The cases with radius 9, -4, 0 and 40 for the fixed kernels show that the radius is not read for
// them.
TEST_F(BlurOperatorTest, GaussiansMatchTheMirroredReferenceAndResetTheRange)
{
  using namespace OGX::Convolution;
  Shape(37, 23);
  PresetKernels::GaussBlur gauss2, gauss6;
  PresetKernels::GaussBlur3x3 gauss3x3;
  PresetKernels::GaussBlur5x5 gauss5x5;
  ASSERT_TRUE(gauss2.InitKernel(2).IsOk());
  ASSERT_TRUE(gauss6.InitKernel(6).IsOk());
  ASSERT_TRUE(gauss3x3.InitKernel().IsOk());
  ASSERT_TRUE(gauss5x5.InitKernel().IsOk());
  struct Case
  {
    Int32 method, radius;
    const BaseKernel* kernel;
  };
  // The fixed kernels ignore the radius.
  for (const Case& c : {Case{1, 2, &gauss2}, Case{1, 6, &gauss6}, Case{2, 9, &gauss3x3}, Case{2, -4, &gauss3x3},
                        Case{3, 0, &gauss5x5}, Case{3, 40, &gauss5x5}})
  {
    BaseObject* op = AddBlur(c.method, c.radius);
    ASSERT_TRUE(Compute(op).IsOk());
    const std::string what = std::to_string(c.method) + " r " + std::to_string(c.radius);
    EXPECT_EQ(FirstDifference(Cells(Output(op)), MirroredReference(*c.kernel)), -1) << what;
    ExpectInputShape(op, false, what);
  }
}

TEST_F(BlurOperatorTest, ARadiusWiderThanTheTerrainReadsOnlyItsCells)
{
  // Radius 10 on a 5 x 5 terrain: a 21-wide Gaussian and an 21-wide box, every tap resolved inside.
  using namespace OGX::Convolution;
  // A 5 x 5 terrain is smaller than either 21-tap window, so every tap beyond two cells lands off
  // the grid on both sides.
  Shape(5, 5);
  PresetKernels::GaussBlur gauss10;
  ASSERT_TRUE(gauss10.InitKernel(10).IsOk());
  BaseObject* gaussian = AddBlur(BLURMETHOD_GAUSSIAN, 10);
  ASSERT_TRUE(Compute(gaussian).IsOk());
  EXPECT_EQ(FirstDifference(Cells(Output(gaussian)), MirroredReference(gauss10)), -1);
  BaseObject* box = AddBlur(BLURMETHOD_BOX, 10);
  ASSERT_TRUE(Compute(box).IsOk());
  EXPECT_EQ(FirstDifference(Cells(Output(box)), BoxReference(10)), -1);
}

// Both methods treat every negative radius, the most negative `Int32` included, like radius 0: the
// output equals the input.
TEST_F(BlurOperatorTest, NegativeRadiiBlurWithRadiusZero)
{
  Shape(12, 9);
  for (const Int32 method : {BLURMETHOD_BOX, BLURMETHOD_GAUSSIAN})
    for (const Int32 r : {-1, -3, std::numeric_limits<Int32>::min()})
    {
      BaseObject* op = AddBlur(method, r);
      ASSERT_TRUE(Compute(op).IsOk()) << method << " " << r;
      EXPECT_EQ(Cells(Output(op)), Cells(input)) << method << " " << r;
    }
}

TEST_F(BlurOperatorTest, AGaussianTooWideForMemoryIsRefusedAndLeavesTheInput)
{
  Shape(6, 5);
  // The largest `Int32` radius must be refused with out-of-memory before any cell changes; the
  // output then equals the input and passes the shape check.
  BaseObject* op = AddBlur(BLURMETHOD_GAUSSIAN, std::numeric_limits<Int32>::max());
  Result<void> res = Compute(op);
  ASSERT_TRUE(res.IsError());
  EXPECT_EQ(res.GetError().GetKind(), ERRORKIND::OUT_OF_MEMORY);
  EXPECT_EQ(Cells(Output(op)), Cells(input));
  ExpectInputShape(op, true, "refused");
}

TEST_F(BlurOperatorTest, AnEmptyTerrainFailsOnlyTheBox)
{
  // A previous computation's cells do not survive the failed one.
  Shape(4, 4);
  BaseObject* box = AddBlur(BLURMETHOD_BOX, 2);
  ASSERT_TRUE(Compute(box).IsOk());
  // Empties the fixture's terrain after a successful box run, so the next run also shows that the
  // earlier cells are dropped.
  input.Reset();
  Result<void> res = Compute(box);
  ASSERT_TRUE(res.IsError());
  EXPECT_EQ(res.GetError().GetKind(), ERRORKIND::ILLEGAL_ARGUMENT);
  EXPECT_EQ(res.GetError().GetMessage(), String("Can't BluxBlur a grid with size 0!"));
  // The failed box run leaves an output of zero cells rather than the 16 from the run before.
  EXPECT_EQ(Output(box).cellCount, 0);

  // Methods 1, 2 and 3 accept the empty terrain and return an empty output.
  for (const Int32 method : {1, 2, 3})
  {
    BaseObject* op = AddBlur(method, 2);
    EXPECT_TRUE(Compute(op).IsOk()) << method;
    EXPECT_EQ(Output(op).cellCount, 0) << method;
  }
}

TEST_F(BlurOperatorTest, OneThreadAndAllThreadsAreBitIdentical)
{
  // 640 rows with seed 9 cover the Gaussian of radius 3, the 5x5 kernel and the box; the helper
  // compares a single-thread run with an all-threads run.
  Shape(53, 640, 9);
  for (const Int32 method : {0, 1, 3})
    ExpectOneThreadLikeAllThreads(AddBlur(method, 3), std::to_string(method));
}

// ---------------------------------------------------------------------------------------------------
// Cancellation

TEST_F(BlurOperatorTest, BoxPassesTestEveryRowWhoseIndexAnd999IsNonZero)
{
  Shape(7, 40);
  HostThread thread;
  // The thread reaches the operator only through the context's `hierarchyHelp`; the test counts
  // then come from this thread.
  HierarchyContext hh(doc, 1.0, &thread, BUILDFLAGS::NONE);
  context.hierarchyHelp = &hh;
  BaseObject* box = AddBlur(BLURMETHOD_BOX, 1);
  ASSERT_TRUE(Compute(box).IsOk());
  // Rows 0, 8, 16, 24 skip the test: 36 per pass.
  EXPECT_EQ(thread.GetTestCount(), 2 * 36);
  // The Gaussian convolutions test the same rows, and a break ends them with the convolution's message.
  for (const Int32 method : {BLURMETHOD_GAUSSIAN, BLURMETHOD_GAUSSIAN3X3, BLURMETHOD_GAUSSIAN5X5})
  {
    BaseObject* gaussian = AddBlur(method, 1);
    thread.ResetTestCount();
    EXPECT_TRUE(Compute(gaussian).IsOk());
    EXPECT_EQ(thread.GetTestCount(), 36) << method;
    // The break is cleared right after the run, so the next method's counted run starts
    // undisturbed.
    thread.SetBreak(true);
    const Result<void> res = Compute(gaussian);
    thread.SetBreak(false);
    ASSERT_TRUE(res.IsError()) << method;
    EXPECT_EQ(res.GetError().GetMessage(), String("Convolution cancelled!"));
  }
}

TEST_F(BlurOperatorTest, ABreakEndsThePassItHits)
{
  // 500 rows: each pass runs on the calling thread, in row order, so the rows before the break are
  // done and the others not.
  const Int rows = 500;
  Shape(6, rows);
  HostThread thread;
  HierarchyContext hh(doc, 1.0, &thread, BUILDFLAGS::NONE);
  context.hierarchyHelp = &hh;
  BaseObject* box = AddBlur(BLURMETHOD_BOX, 2);
  const std::vector<Float> done = BoxReference(2);
  struct Case
  {
    Int breakAt;   // the test that sees the break, counted over both passes
    const char* message;
  };
  // `vertical` is the number of tests the first pass makes on 500 rows, so `vertical + 40` is the
  // 40th test of the horizontal pass.
  const Int vertical = TestsOfPass(rows);
  for (const Case& c :
       {Case{1, "Vertical BoxBlur pass cancelled!"}, Case{vertical + 40, "Horizontal BoxBlur pass cancelled!"}})
  {
    thread.ResetTestCount();
    thread.BreakAfterTests(c.breakAt);
    Result<void> res = Compute(box);
    thread.BreakAfterTests(0);
    ASSERT_TRUE(res.IsError()) << c.message;
    EXPECT_EQ(res.GetError().GetKind(), ERRORKIND::UNEXPECTED);
    EXPECT_EQ(res.GetError().GetMessage(), String(c.message));
    // The location must point into the operator's own source, not into the convolution code.
    EXPECT_TRUE(std::string(res.GetError().GetLocation().file_name()).ends_with("operator_blur.cpp"));
    if (c.breakAt > vertical)
    {
      const Int stop = BreakRow(rows, c.breakAt - vertical);
      // Rows 0, 8, 16 and 24 make no test: rows 1 to 23 make 21 tests, and rows 25 to 43 make the
      // next 19. The 40th test therefore falls on row 43, and rows 0 to 42 (258 cells) are
      // finished.
      ASSERT_EQ(stop, 43);
      const std::vector<Float> out = Cells(Output(box));
      for (Int k = 0; k < stop * 6; ++k)
        ASSERT_TRUE(Same(out[static_cast<std::size_t>(k)], done[static_cast<std::size_t>(k)])) << k;
      // Cells from row 43 on keep only the vertical pass's result, so none of them may match the
      // full reference.
      for (Int k = stop * 6; k < rows * 6; ++k)
        ASSERT_FALSE(Same(out[static_cast<std::size_t>(k)], done[static_cast<std::size_t>(k)])) << k;
    }
  }

  // On all threads (501 rows) the error comes back the same way, and an undisturbed run is unchanged.
  Shape(6, 501);
  // Set again after `Shape`, so the run on 501 rows sees the thread.
  context.hierarchyHelp = &hh;
  thread.SetBreak(true);
  Result<void> res = Compute(box);
  ASSERT_TRUE(res.IsError());
  EXPECT_EQ(res.GetError().GetMessage(), String("Vertical BoxBlur pass cancelled!"));
  thread.SetBreak(false);
  // With the break cleared, the same operator computes the full reference again; nothing from the
  // cancelled run remains.
  ASSERT_TRUE(Compute(box).IsOk());
  EXPECT_EQ(FirstDifference(Cells(Output(box)), BoxReference(2)), -1);
}
