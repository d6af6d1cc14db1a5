/*
 * Tests the sharpen terrain filter through the shared filter fixture: its registration and
 * description, the defaults its init writes, which parameters each method enables, and the grids
 * it computes. AddSharpen adds an operator through the fixture and writes method, size and
 * strength into its container. Shape prepares the input grid, Compute runs the operator and Output
 * gives its grid. The separable method is checked against RAMPS, a hand-written table that feeds
 * both the kernel test and the reference convolution. Methods 1 to 3 are compared with a
 * mirrored-border reference of the preset kernels, and further tests cover refused sizes, an empty
 * grid, thread-count independence and breaks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/core/alloc.h"
#include "host/core/thread.h"
#include "host/scene/description.h"
#include "orogenix/convolution.h"
#include "support/filter_operator_fixture.h"

using namespace ogx_test;

namespace
{
// Fixture that adds a sharpen operator with its parameters already chosen, on top of the shared
// filter fixture.
class SharpenOperatorTest : public FilterOperatorTest
{
protected:
  // Writes all three parameters over the ones init stored, so each test states method and size
  // explicitly; strength defaults to 0, the same value init writes. If AddOperator yields null,
  // nothing is written and null is returned.
  BaseObject* AddSharpen(Int32 method, Int32 size, Float strength = 0.0)
  {
    BaseObject* op = AddOperator(ID_OGX_SHARPENOPERATOR);
    if (op)
    {
      // A reference to the operator's own container, so the three sets below change its live data
      // rather than a copy.
      BaseContainer& bc = op->GetDataInstanceRef();
      bc.SetInt32(SHARPENOPERATOR_METHOD, method);
      bc.SetInt32(SHARPENOPERATOR_SIZE, size);
      bc.SetFloat(SHARPENOPERATOR_STRENGTH, strength);
    }
    return op;
  }
};

// The ramp a size and strength give, and its weights, written out by hand.
struct RampCase
{
  // Kernel size, passed both to the operator's size parameter and to InitConvolutionKernel.
  Int32 size;
  // Strength passed to SharpenRampEnds; in this table larger strengths lower the centre weight,
  // down to 1.5.
  Float strength;
  // The first end SharpenRampEnds must return; the second end is -1 in every row.
  Float centre;
  // Kernel weights from the centre outward, size / 2 + 1 of them (size 9 gives 5, size 8 gives 5,
  // size 2 gives 2), except size 1, which has the single identity weight.
  std::vector<Float> weights;
};
// Between the two ends the weights step linearly. Size 5 at strength 0 steps by (5 + 1) / 2 = 3,
// giving 5, 2, -1. Size 9 at strength 0.5 steps by (2.25 + 1) / 4 = 0.8125, giving 2.25, 1.4375,
// 0.625, -0.1875, -1.
const RampCase RAMPS[] = {
  {3, 0.0, 5.0, {5.0, -1.0}},
  {3, 1.0, 3.0, {3.0, -1.0}},
  // A large strength: the centre is held at 1.5.
  {3, 10.0, 1.5, {1.5, -1.0}},
  {5, 0.0, 5.0, {5.0, 2.0, -1.0}},
  {9, 0.0, 3.0, {3.0, 2.0, 1.0, 0.0, -1.0}},
  // q = 1, p = 3: (3 - 1.5 - 3) x 0.5 + 3.
  {9, 0.5, 2.25, {2.25, 1.4375, 0.625, -0.1875, -1.0}},
  // (2 - 3) / 6 truncates to 0, not -1, so size 2 keeps the centre 5 (a floor would give 7).
  {2, 0.0, 5.0, {5.0, -1.0}},
  {8, 0.0, 5.0, {5.0, 3.5, 2.0, 0.5, -1.0}},
  // q = 2, p = 1: below the floor at strength 0.
  {15,
   0.0,
   1.5,
   {1.5, 1.5 + (1.0 / 7.0) * -2.5, 1.5 + (2.0 / 7.0) * -2.5, 1.5 + (3.0 / 7.0) * -2.5, 1.5 + (4.0 / 7.0) * -2.5,
    1.5 + (5.0 / 7.0) * -2.5, 1.5 + (6.0 / 7.0) * -2.5, -1.0}},
  // One weight: the identity.
  {1, 0.0, 5.0, {1.0}},
};
} // namespace

// ---------------------------------------------------------------------------------------------------
// Registration, description, parameters

TEST_F(SharpenOperatorTest, RegistersAsAFilterWithItsIconAndDescription)
{
  // Checks the registry entry's id, name, name string, resource name and the remaining
  // registration values exactly as given.
  ExpectRegisteredFilter(ID_OGX_SHARPENOPERATOR, "Sharpen", "#$35Sharpen", "osharpenoperator", 1, 576, 64);
  // After setup the fixture's registry holds exactly two operators, and the sharpen is the second.
  ASSERT_EQ(g_operatorRegistry.GetCount(), 2);
  EXPECT_EQ(g_operatorRegistry[1].id, ID_OGX_SHARPENOPERATOR);

  // The description must carry the three parameters; the method id goes in as the last argument of
  // the fixture's check.
  ExpectDescribed(AddSharpen(0, 3), {SHARPENOPERATOR_METHOD, SHARPENOPERATOR_SIZE, SHARPENOPERATOR_STRENGTH},
                  SHARPENOPERATOR_METHOD);
}

TEST_F(SharpenOperatorTest, InitWritesMethodSizeStrength)
{
  BaseObject* op = AddOperator(ID_OGX_SHARPENOPERATOR);
  const BaseContainer& bc = op->GetDataInstanceRef();
  // The fallbacks of -1 make a missing entry fail instead of reading as the expected 0.
  EXPECT_EQ(bc.GetInt32(SHARPENOPERATOR_METHOD, -1), 0);
  EXPECT_EQ(bc.GetInt32(SHARPENOPERATOR_SIZE, -1), 3);
  // Strength must be stored as a real, not as an integer that happens to read back as 0.0.
  EXPECT_EQ(bc.GetType(SHARPENOPERATOR_STRENGTH), DA_REAL);
  EXPECT_EQ(bc.GetFloat(SHARPENOPERATOR_STRENGTH, -1.0), 0.0);
  // Only these three ids belong to the operator's own part of the container.
  EXPECT_EQ(OwnIds(bc, {10001, 10002, 10003}), (std::vector<Int32>{10001, 10002, 10003}));
  // The flags are compared by their raw integer value.
  EXPECT_EQ(static_cast<Int32>(OperatorData(op)->GetOperatorFlags(op)), 1);
}

// Method 0 enables size and strength, method 3 enables only size, and every other value, including
// the out-of-range -1 and 4, enables neither. The method itself stays enabled throughout.
TEST_F(SharpenOperatorTest, EnablingFollowsTheMethod)
{
  BaseObject* op = AddSharpen(0, 3);
  BaseContainer& bc = op->GetDataInstanceRef();
  for (const Int32 method : {-1, 0, 1, 2, 3, 4})
  {
    // Written straight into the container before each query, so the enabling check reads the
    // current value.
    bc.SetInt32(SHARPENOPERATOR_METHOD, method);
    EXPECT_EQ(op->GetDEnabling(DescID(SHARPENOPERATOR_SIZE), GeData()), method == 0 || method == 3) << method;
    EXPECT_EQ(op->GetDEnabling(DescID(SHARPENOPERATOR_STRENGTH), GeData()), method == 0) << method;
    EXPECT_TRUE(op->GetDEnabling(DescID(SHARPENOPERATOR_METHOD), GeData())) << method;
  }
}

TEST_F(SharpenOperatorTest, DirtyIdsAreMethodSizeStrength)
{
  BaseObject* op = AddSharpen(0, 3);
  BaseArray<Int32> ids;
  // Returns true and fills the array with exactly the three parameter ids, in this order.
  ASSERT_TRUE(OperatorData(op)->GetDirtyParameterIds(ids, op->GetDataInstanceRef()));
  EXPECT_EQ(std::vector<Int32>(ids.begin(), ids.end()), (std::vector<Int32>{10001, 10002, 10003}));
}

// ---------------------------------------------------------------------------------------------------
// The separable sharpen

TEST(SharpenRamp, CentreAndWeightsForSizeAndStrength)
{
  // Each row checks both the ramp ends and the kernel built from them.
  for (const RampCase& c : RAMPS)
  {
    Float ends[2];
    // ends[0] receives the centre weight and ends[1] the outer one.
    SharpenRampEnds(c.size, c.strength, ends);
    EXPECT_EQ(ends[0], c.centre) << c.size << " " << c.strength;
    EXPECT_EQ(ends[1], -1.0);
    VeridoVivuzar::SharpenKernel k;
    // InitConvolutionKernel lays the ramp from ends[0] to ends[1] over the kernel's half-width.
    ASSERT_TRUE(OGX::Convolution::InitConvolutionKernel(k, static_cast<UInt32>(c.size), ends).IsOk());
    // The count is checked first so the element loop never indexes past either array.
    ASSERT_EQ(k.weights.GetCount(), static_cast<Int>(c.weights.size())) << c.size;
    for (std::size_t i = 0; i < c.weights.size(); ++i)
      EXPECT_DOUBLE_EQ(k.weights[static_cast<Int>(i)], c.weights[i]) << c.size << " " << c.strength << " " << i;
  }
  // A NaN strength falls to the floor too.
  Float ends[2];
  // Only the centre is checked: with a NaN strength it is still exactly 1.5, not NaN.
  SharpenRampEnds(3, std::nan(""), ends);
  EXPECT_EQ(ends[0], 1.5);
}

// For every ramp, the separable result must match a clamped-border reference convolution exactly,
// cell for cell.
TEST_F(SharpenOperatorTest, SeparableMatchesTheClampedReferenceAndKeepsTheRange)
{
  for (const RampCase& c : RAMPS)
    for (const auto& [w, h] : {std::pair<Int, Int>{1, 1}, std::pair<Int, Int>{1, 8}, std::pair<Int, Int>{19, 13}})
    {
      // The shapes 1 x 1, 1 x 8 and 19 x 13 include grids narrower than the kernel: size 15
      // reaches 7 cells to each side of a single column.
      Shape(w, h, static_cast<unsigned>(c.size));
      // A new operator per case, set to the row's size and strength.
      BaseObject* op = AddSharpen(SHARPENMETHOD_SEPARABLE, c.size, c.strength);
      ASSERT_TRUE(Compute(op).IsOk());
      // The normalising sum counts the centre once and each outer weight twice, as the 1-D kernel
      // is symmetric. Size 3 at strength 0 gives 5 + 2 x (-1) = 3, at strength 10 it gives 1.5 - 2
      // = -0.5, and size 15 gives 1.5 + 2 x 0.5 = 2.5.
      Float sum = c.weights[0];
      Float outer = 0.0;
      for (std::size_t i = 1; i < c.weights.size(); ++i)
        outer += c.weights[i];
      sum += 2.0 * outer;
      // The reference scales by 1 / sum, or by 0 when the sum is 0, so a row whose weights cancel
      // would not divide by zero.
      const std::vector<Float> want =
        ReferenceSeparable(Cells(input), w, h, Taps(c.size / 2, c.weights), sum == 0.0 ? 0.0 : 1.0 / sum);
      // Names the case in every failure message, since the loops run 10 rows times 3 shapes, 30
      // cases.
      const std::string what = "size " + std::to_string(c.size) + " strength " + std::to_string(c.strength) + " on " +
                               std::to_string(w) + " x " + std::to_string(h);
      // Size 1 is the identity kernel, so the output must equal the input bit for bit rather than
      // match the reference.
      if (c.size == 1)
        EXPECT_EQ(Cells(Output(op)), Cells(input)) << what;
      else
        EXPECT_EQ(FirstDifference(Cells(Output(op)), want), -1) << what;
      // The separable method passes true to the fixture's shape check, as the copying methods do;
      // the two-dimensional methods pass false.
      ExpectInputShape(op, true, what);
    }
}

// Each pass divides by its weight sum, so the weights of a pass add up to 1. A constant field of 6
// therefore comes back as 6 within rounding, even when that sum is negative.
TEST_F(SharpenOperatorTest, AConstantSurvivesTheSeparablePasses)
{
  // Size 3 at strength 0 is (-1, 5, -1) / 3 per pass; a large strength is (-1, 1.5, -1) / -0.5.
  Shape(9, 7);
  // Every input cell gets the same value, so any change would come from the weights' scaling
  // rather than from the data.
  for (Float& v : input.cells)
    v = 6.0;
  for (const Float strength : {0.0, 10.0})
  {
    BaseObject* op = AddSharpen(SHARPENMETHOD_SEPARABLE, 3, strength);
    ASSERT_TRUE(Compute(op).IsOk());
    for (const Float v : Output(op).cells)
      ASSERT_NEAR(v, 6.0, 1e-12) << strength;
  }
}

// Methods 1 to 3 are checked against the preset kernels of OGX::Convolution applied with mirrored
// borders.
TEST_F(SharpenOperatorTest, TwoDimensionalKernelsMatchTheMirroredReference)
{
  using namespace OGX::Convolution;
  // A 31 x 22 grid, larger in both directions than the 9 x 9 kernel of radius 4.
  Shape(31, 22);
  PresetKernels::Sharpen3x3 sharpen;
  PresetKernels::UnsharpMask5x5 unsharp5;
  // Two instances for method 3, initialised below with radius 2 and radius 4 to match the sizes
  // the cases pass.
  PresetKernels::UnsharpMask unsharp2, unsharp4;
  ASSERT_TRUE(sharpen.InitKernel().IsOk());
  ASSERT_TRUE(unsharp5.InitKernel().IsOk());
  ASSERT_TRUE(unsharp2.InitKernel(2).IsOk());
  ASSERT_TRUE(unsharp4.InitKernel(4).IsOk());
  struct Case
  {
    Int32 method, size;
    const BaseKernel* kernel;
  };
  // Method 3 takes the size as the Gaussian's radius: size 2 is a 5 x 5 kernel. Methods 1 and 2 ignore
  // it, 0 included.
  for (const Case& c : {Case{1, 0, &sharpen}, Case{1, 9, &sharpen}, Case{2, -5, &unsharp5}, Case{3, 2, &unsharp2},
                        Case{3, 4, &unsharp4}})
  {
    // Strength keeps its default of 0.
    BaseObject* op = AddSharpen(c.method, c.size);
    ASSERT_TRUE(Compute(op).IsOk());
    const std::string what = std::to_string(c.method) + " size " + std::to_string(c.size);
    // FirstDifference gives -1 when no cell differs from the reference.
    EXPECT_EQ(FirstDifference(Cells(Output(op)), MirroredReference(*c.kernel)), -1) << what;
    // These methods pass false to the fixture's shape check.
    ExpectInputShape(op, false, what);
  }
}

// Any method other than 0 to 3 succeeds and leaves the grid unchanged. Size 3 and strength 2 show
// that the other parameters then make no difference.
TEST_F(SharpenOperatorTest, OtherMethodsCopyTheInput)
{
  Shape(8, 6);
  // 4 lies one past the last method tested above; -1 and 100 lie further out.
  for (const Int32 method : {4, -1, 100})
  {
    BaseObject* op = AddSharpen(method, 3, 2.0);
    ASSERT_TRUE(Compute(op).IsOk());
    EXPECT_EQ(Cells(Output(op)), Cells(input)) << method;
    ExpectInputShape(op, true, std::to_string(method));
  }
}

TEST_F(SharpenOperatorTest, SizesOfZeroAndBelowAreRefusedAndLeaveTheInput)
{
  Shape(8, 6);
  for (const Int32 method : {SHARPENMETHOD_SEPARABLE, SHARPENMETHOD_UNSHARPMASK})
    for (const Int32 size : {0, -1, -7, std::numeric_limits<Int32>::min()})
    {
      // Every non-positive size, down to the Int32 minimum, is refused with the same message
      // naming size 0, whatever value is stored.
      BaseObject* op = AddSharpen(method, size);
      Result<void> res = Compute(op);
      ASSERT_TRUE(res.IsError()) << method << " " << size;
      EXPECT_EQ(res.GetError().GetKind(), ERRORKIND::ILLEGAL_ARGUMENT);
      EXPECT_EQ(res.GetError().GetMessage(), String("Can't initialize kernel with size 0!"));
      // A refused compute still leaves the output equal to the input.
      EXPECT_EQ(Cells(Output(op)), Cells(input)) << method << " " << size;
    }
  // Sizes too large for memory are refused before anything is allocated.
  for (const Int32 method : {SHARPENMETHOD_SEPARABLE, SHARPENMETHOD_UNSHARPMASK})
  {
    // The kind is OUT_OF_MEMORY, not ILLEGAL_ARGUMENT: a positive size passes the size check and
    // only its memory is refused.
    BaseObject* op = AddSharpen(method, std::numeric_limits<Int32>::max());
    Result<void> res = Compute(op);
    ASSERT_TRUE(res.IsError()) << method;
    EXPECT_EQ(res.GetError().GetKind(), ERRORKIND::OUT_OF_MEMORY) << method;
  }
}

TEST_F(SharpenOperatorTest, AnEmptyTerrainFailsTheSeparableSharpen)
{
  // A grid of 0 x 0 cells over a 10 x 10 area.
  ASSERT_TRUE(input.Init(0, 0, 10.0, 10.0).IsOk());
  BaseObject* op = AddSharpen(SHARPENMETHOD_SEPARABLE, 3);
  Result<void> res = Compute(op);
  ASSERT_TRUE(res.IsError());
  EXPECT_EQ(res.GetError().GetMessage(), String("Can't sharpen a grid with size 0!"));
  // Only the separable method refuses the empty grid; methods 1 to 4 each succeed on it with size
  // 2.
  for (const Int32 method : {1, 2, 3, 4})
    EXPECT_TRUE(Compute(AddSharpen(method, 2)).IsOk()) << method;
}

TEST_F(SharpenOperatorTest, OneThreadAndAllThreadsAreBitIdentical)
{
  Shape(47, 777, 4);
  // The separable method and both unsharp masks, at size 5 and strength 0.3, must give
  // bit-identical output with one thread and with all threads.
  for (const Int32 method : {0, 2, 3})
    ExpectOneThreadLikeAllThreads(AddSharpen(method, 5, 0.3), std::to_string(method));
}

TEST_F(SharpenOperatorTest, ABreakEndsThePassItHits)
{
  Shape(5, 30);
  HostThread thread;
  HierarchyContext hh(doc, 1.0, &thread, BUILDFLAGS::NONE);
  // The HostThread reaches the compute through this HierarchyContext, so the operator's break
  // checks consult it.
  context.hierarchyHelp = &hh;
  BaseObject* op = AddSharpen(SHARPENMETHOD_SEPARABLE, 3);
  // TestsOfPass(30) gives the number of break checks in a pass over 30 rows. Breaking after 1
  // check ends the vertical pass, while vertical + 1 lands in the horizontal pass.
  const Int vertical = TestsOfPass(30);
  for (const auto& [breakAt, message] :
       {std::pair<Int, const char*>{1, "Vertical Sharpen pass cancelled!"},
        std::pair<Int, const char*>{vertical + 1, "Horizontal Sharpen pass cancelled!"}})
  {
    thread.BreakAfterTests(breakAt);
    Result<void> res = Compute(op);
    // Cleared right after the compute, so no pending break count carries over to the next case.
    thread.BreakAfterTests(0);
    ASSERT_TRUE(res.IsError()) << message;
    // Both cancellations are UNEXPECTED errors.
    EXPECT_EQ(res.GetError().GetKind(), ERRORKIND::UNEXPECTED);
    EXPECT_EQ(res.GetError().GetMessage(), String(message));
    // The error location points into the sharpen operator's source file.
    EXPECT_TRUE(std::string(res.GetError().GetLocation().file_name()).ends_with("operator_sharpen.cpp"));
  }
  // A break ends the two-dimensional methods with the convolution's message.
  thread.SetBreak(true);
  for (const Int32 method : {SHARPENMETHOD_SHARPEN3X3, SHARPENMETHOD_UNSHARPMASK5X5, SHARPENMETHOD_UNSHARPMASK})
  {
    // Size 1 is enough, since the break is already set before the compute starts.
    const Result<void> res = Compute(AddSharpen(method, 1));
    ASSERT_TRUE(res.IsError()) << method;
    EXPECT_EQ(res.GetError().GetMessage(), String("Convolution cancelled!"));
  }
}
