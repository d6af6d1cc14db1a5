/*
 * Exercises the two-dimensional grid container: shaping, copying and moving, the min/max range,
 * sampling, normals, Normalize, bitmap export and slope grids. Helpers in the anonymous namespace
 * build grids from literal or seeded pseudo-random values, and spell out reference results such as
 * the sequential min/max. The parallel code is compared against these bit for bit with Same, often
 * once with all threads and once under SerialScope. Allocation failures are injected with
 * ScopedAllocationFailure to check that a failed shaping leaves the target empty. Bitmap tests
 * save a TIFF to the temp directory and read it back through libtiff.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <tiffio.h>
#include <unistd.h>

#include "host/core/alloc.h"
#include "host/core/log.h"
#include "host/core/parallel.h"
#include "host/core/random.h"
#include "orogenix/grid2d.h"

namespace
{
constexpr Float kNaN = std::numeric_limits<Float>::quiet_NaN();
constexpr Float kInf = std::numeric_limits<Float>::infinity();
// kBig is what an empty grid carries in min, and -kBig what it carries in max, as ExpectEmpty
// checks; the reference min/max starts from the same pair.
constexpr Float kBig = 1.7976931348623157e308;


// Shapes through Init and then writes the values in index order, row 0 first, so cell (x, y) is
// index y * w + x as the sampling tests assume. The list is expected to hold exactly w * h values.
// The range is left invalid because Init resets it.
Grid2D<Float> MakeGrid(Int w, Int h, std::initializer_list<Float> values, Float sx = 1.0, Float sy = 1.0)
{
  Grid2D<Float> g;
  EXPECT_TRUE(g.Init(w, h, sx, sy).IsOk());
  EXPECT_EQ(static_cast<std::size_t>(g.cellCount), values.size());
  Int i = 0;
  for (Float v : values)
    g.cells[i++] = v;
  return g;
}

// Seeded fill with cell sizes fixed at 10 by 20: the same size, seed and scale give the same
// cells. The storage test relies on this when it rebuilds a grid to recover a value the reused
// storage should still hold.
Grid2D<Float> RandomGrid(Int w, Int h, UInt32 seed, Float scale = 100.0)
{
  Grid2D<Float> g;
  EXPECT_TRUE(g.Init(w, h, 10.0, 20.0).IsOk());
  LcgRandom rng;
  rng.Init(seed);
  for (Int i = 0; i < g.cellCount; ++i)
    g.cells[i] = rng.Get11() * scale;
  return g;
}

// The empty state the reset, moved-from and failed-shaping checks expect: zero shape and cell
// sizes, no cells, the range back at its sentinels and minMaxValid false. The what tag names the
// case in the failure message.
template <typename T>
void ExpectEmpty(const Grid2D<T>& g, const char* what)
{
  EXPECT_EQ(g.width, 0) << what;
  EXPECT_EQ(g.height, 0) << what;
  EXPECT_EQ(g.cellCount, 0) << what;
  EXPECT_EQ(g.sizeX, 0.0) << what;
  EXPECT_EQ(g.sizeY, 0.0) << what;
  EXPECT_EQ(g.cells.GetCount(), 0) << what;
  EXPECT_TRUE(Same(g.min, T(kBig))) << what;
  EXPECT_TRUE(Same(g.max, T(-kBig))) << what;
  EXPECT_FALSE(g.minMaxValid) << what;
}

// The definition written out: min/max reset, then the first value sets both, later ones lower and
// raise by strict comparisons, in index order.
void SequentialMinMax(const Grid2D<Float>& g, Float& mn, Float& mx, Bool& valid)
{
  // The first value overwrites both ends unconditionally. A NaN first cell therefore becomes both
  // min and max, because no later strict comparison against NaN is true.
  mn = kBig;
  mx = -kBig;
  valid = false;
  for (Int i = 0; i < g.cells.GetCount(); ++i)
  {
    const Float v = g.cells[i];
    if (!valid)
    {
      mn = mx = v;
      valid = true;
      continue;
    }
    // Strict < and > keep the earlier of two equal values. This decides the sign when 0.0 and -0.0
    // compare equal: with -0.0 seen first, a later 0.0 does not replace it.
    if (v < mn)
      mn = v;
    if (v > mx)
      mx = v;
  }
}

// The process id in the name keeps parallel test processes from writing to the same file. The name
// tag keeps the tests within one process apart.
std::filesystem::path TempTiff(const char* name)
{
  return std::filesystem::temp_directory_path() /
         (std::string("ogx_grid2d_") + std::to_string(::getpid()) + "_" + name + ".tif");
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Shape

TEST(Grid2DShape, InitAcceptsEmptyShapesAndRefusesBadArguments)
{
  struct Case
  {
    Int w, h;
    Float sx, sy;
    Bool ok;
  };
  // Zero widths or heights are valid empty shapes. Negative counts, zero or negative cell sizes
  // and a NaN cell size are refused.
  const Case cases[] = {
    {0, 0, 1.0, 1.0, true},   {0, 5, 1.0, 1.0, true},   {5, 0, 1.0, 1.0, true},   {1, 1, 1.0, 1.0, true},
    {3, 2, 10.0, 20.0, true}, {-1, 5, 1.0, 1.0, false}, {5, -1, 1.0, 1.0, false}, {5, 5, 0.0, 1.0, false},
    {5, 5, 1.0, 0.0, false},  {5, 5, -1.0, 1.0, false}, {5, 5, 1.0, -0.5, false}, {5, 5, kNaN, 1.0, false},
  };
  for (const Case& c : cases)
  {
    // A grid with a shape, values and a valid range, so that "left as it was" can be checked.
    Grid2D<Float> g = MakeGrid(2, 2, {1.0, 2.0, 3.0, 4.0}, 5.0, 6.0);
    // Computing the range makes it valid (1 to 4), so a refused Init can be shown to leave it
    // alone.
    g.RecomputeMinMax();
    const Result<void> res = g.Init(c.w, c.h, c.sx, c.sy);
    if (c.ok)
    {
      ASSERT_TRUE(res.IsOk()) << c.w << "x" << c.h;
      EXPECT_EQ(g.width, c.w);
      EXPECT_EQ(g.height, c.h);
      EXPECT_EQ(g.cellCount, c.w * c.h);
      EXPECT_EQ(g.cells.GetCount(), c.w * c.h);
      EXPECT_EQ(g.sizeX, c.sx);
      EXPECT_EQ(g.sizeY, c.sy);
      // A successful Init zeroes every cell and resets the range, even though the grid held values
      // and a valid range before.
      for (Int i = 0; i < g.cellCount; ++i)
        EXPECT_TRUE(Same(g.cells[i], 0.0));
      EXPECT_TRUE(Same(g.min, kBig));
      EXPECT_TRUE(Same(g.max, -kBig));
      EXPECT_FALSE(g.minMaxValid);
    }
    else
    {
      // Refusal gives ILLEGAL_ARGUMENT with a fixed message and must leave the shape, the cell
      // sizes, the cells and the valid range 1..4 exactly as they were.
      ASSERT_TRUE(res.IsError()) << c.w << "x" << c.h << " " << c.sx << " " << c.sy;
      EXPECT_EQ(res.GetError().GetKind(), ERRORKIND::ILLEGAL_ARGUMENT);
      EXPECT_EQ(res.GetError().GetMessage(), "Invalid grid initialization arguments!");
      EXPECT_EQ(g.width, 2);
      EXPECT_EQ(g.height, 2);
      EXPECT_EQ(g.cellCount, 4);
      EXPECT_EQ(g.sizeX, 5.0);
      EXPECT_EQ(g.sizeY, 6.0);
      ASSERT_EQ(g.cells.GetCount(), 4);
      EXPECT_EQ(g.cells[3], 4.0);
      EXPECT_TRUE(g.minMaxValid);
      EXPECT_EQ(g.min, 1.0);
      EXPECT_EQ(g.max, 4.0);
    }
  }
}

TEST(Grid2DShape, ResetEmptiesEverything)
{
  // Reset must reach the empty state from a computed Float range and from a Vector range set by
  // UpdateMinMax. A default-constructed grid must already be in that state.
  Grid2D<Float> g = MakeGrid(3, 1, {1.0, 2.0, 3.0});
  g.RecomputeMinMax();
  g.Reset();
  ExpectEmpty(g, "Reset");

  Grid2D<Vector> v;
  ASSERT_TRUE(v.Init(2, 2, 1.0, 1.0).IsOk());
  v.UpdateMinMax(Vector(1.0, 2.0, 3.0));
  v.Reset();
  ExpectEmpty(v, "Reset vector");
  ExpectEmpty(Grid2D<Float>(), "default");
}

TEST(Grid2DShape, InitLikeTakesTheShapeOnly)
{
  // InitLike copies the width, height and cell sizes, but neither cells nor range. The 1x1 grid
  // holding 7 becomes 3x2 zeros with the range reset to its sentinels.
  Grid2D<Float> other = MakeGrid(3, 2, {1, 2, 3, 4, 5, 6}, 8.0, 9.0);
  other.RecomputeMinMax();
  Grid2D<Float> g = MakeGrid(1, 1, {7.0});
  g.RecomputeMinMax();
  ASSERT_TRUE(g.InitLike(other).IsOk());
  EXPECT_EQ(g.width, 3);
  EXPECT_EQ(g.height, 2);
  EXPECT_EQ(g.cellCount, 6);
  EXPECT_EQ(g.sizeX, 8.0);
  EXPECT_EQ(g.sizeY, 9.0);
  ASSERT_EQ(g.cells.GetCount(), 6);
  for (Int i = 0; i < 6; ++i)
    EXPECT_EQ(g.cells[i], 0.0);
  EXPECT_FALSE(g.minMaxValid);
  EXPECT_TRUE(Same(g.min, kBig));

  // Onto itself: same shape, zeroed cells.
  ASSERT_TRUE(other.InitLike(other).IsOk());
  EXPECT_EQ(other.cellCount, 6);
  EXPECT_EQ(other.sizeX, 8.0);
  EXPECT_EQ(other.cells[5], 0.0);
  EXPECT_FALSE(other.minMaxValid);

  // The other grid's header is taken without the checks of Init: an empty grid (sizes 0) gives an
  // empty grid.
  Grid2D<Float> empty;
  ASSERT_TRUE(g.InitLike(empty).IsOk());
  ExpectEmpty(g, "InitLike(empty)");
}

// For computations that write every cell: the shape and a reset range, the kept cells left as they are.
TEST(Grid2DShape, InitLikeForOverwriteTakesTheShapeAndKeepsTheCells)
{
  const Grid2D<Float> other = MakeGrid(3, 2, {1, 2, 3, 4, 5, 6}, 8.0, 9.0);
  Grid2D<Float> g = MakeGrid(2, 3, {7, 8, 9, 10, 11, 12});
  g.RecomputeMinMax();
  // The cell pointer is recorded to show that the storage was reused. Both shapes hold 6 cells, so
  // the old 12 is still in the last cell.
  const Float* before = g.cells.GetFirst();
  ASSERT_TRUE(g.InitLikeForOverwrite(other).IsOk());
  EXPECT_EQ(g.width, 3);
  EXPECT_EQ(g.height, 2);
  EXPECT_EQ(g.cellCount, 6);
  EXPECT_EQ(g.sizeX, 8.0);
  EXPECT_EQ(g.sizeY, 9.0);
  EXPECT_FALSE(g.minMaxValid);
  EXPECT_TRUE(Same(g.min, kBig));
  EXPECT_EQ(g.cells.GetFirst(), before);
  EXPECT_EQ(g.cells[5], 12.0);

  // A grid with no storage still ends with cells of the right count.
  Grid2D<Float> fresh;
  ASSERT_TRUE(fresh.InitLikeForOverwrite(other).IsOk());
  EXPECT_EQ(fresh.cells.GetCount(), 6);
  Grid2D<Float> larger;
  ASSERT_TRUE(larger.Init(4, 4, 1.0, 1.0).IsOk());
  {
    // With an allocation made to fail, growing from 6 to 16 cells cannot complete, and g must end
    // empty rather than keep its old 3x2 header.
    host::ScopedAllocationFailure fail(1);
    ASSERT_TRUE(g.InitLikeForOverwrite(larger).IsError());
  }
  ExpectEmpty(g, "after failed shaping for overwrite");
}

TEST(Grid2DShape, LargeGridsAreZeroedWhetherTheirCellsAreNewOrKept)
{
  // Large enough to be cleared on all threads; reshaping to the same size keeps (and clears) the cells.
  Grid2D<Float> g;
  // 401 x 301 = 120701 cells. 301 x 401 is the same count, so the second Init keeps the storage
  // and must still zero the 5.0 written into it.
  ASSERT_TRUE(g.Init(401, 301, 10.0, 10.0).IsOk());
  for (Float& c : g.cells)
    c = 5.0;
  const Float* before = g.cells.GetFirst();
  ASSERT_TRUE(g.Init(301, 401, 1.0, 2.0).IsOk());   // same count, other shape
  EXPECT_EQ(g.cells.GetFirst(), before);
  EXPECT_EQ(g.width, 301);
  for (Int i = 0; i < g.cellCount; ++i)
    ASSERT_EQ(g.cells[i], 0.0) << i;
  for (Float& c : g.cells)
    c = 5.0;
  // 500 x 300 = 150000 differs from 120701, so the storage changes; the new cells must read zero
  // as well.
  ASSERT_TRUE(g.Init(500, 300, 1.0, 2.0).IsOk());   // new cells
  ASSERT_EQ(g.cells.GetCount(), 150000);
  for (Int i = 0; i < g.cellCount; ++i)
    ASSERT_EQ(g.cells[i], 0.0) << i;
}

// A grid emptied with ResetKeepingStorage looks like a reset one, and its next shaping of about the
// same count reuses the cells it had: Init clears them, InitLikeForOverwrite leaves what they held. A much
// smaller or a larger shape takes new cells.
TEST(Grid2DShape, KeptStorageServesTheNextShaping)
{
  // 300 x 200 = 60000 cells; the recorded pointer identifies this storage through the later
  // shapings.
  Grid2D<Float> g = RandomGrid(300, 200, 5);
  g.RecomputeMinMax();
  const Float* storage = g.cells.GetFirst();
  g.ResetKeepingStorage();
  ExpectEmpty(g, "ResetKeepingStorage");
  // The header is empty, but the capacity of at least 60000 cells stays for the next shaping.
  EXPECT_GE(g.cells.GetCapacity(), 60000);

  const Grid2D<Float> like = RandomGrid(300, 199, 6);   // 300 cells fewer
  ASSERT_TRUE(g.InitLikeForOverwrite(like).IsOk());
  EXPECT_EQ(g.cells.GetFirst(), storage);
  EXPECT_EQ(g.width, 300);
  EXPECT_EQ(g.height, 199);
  EXPECT_EQ(g.cellCount, 59700);
  EXPECT_EQ(g.cells.GetCount(), 59700);
  EXPECT_EQ(g.sizeX, 10.0);
  EXPECT_FALSE(g.minMaxValid);
  // Rebuilding the seed-5 grid gives what cell 0 held before the reset. Equality shows
  // InitLikeForOverwrite left the kept contents untouched.
  EXPECT_EQ(g.cells[0], RandomGrid(300, 200, 5).cells[0]);   // as the storage held it

  g.ResetKeepingStorage();
  // 200 x 300 is again 60000, so the storage is reused, but Init zeroes it.
  ASSERT_TRUE(g.Init(200, 300, 1.0, 1.0).IsOk());
  EXPECT_EQ(g.cells.GetFirst(), storage);
  for (Int i = 0; i < g.cellCount; ++i)
    ASSERT_EQ(g.cells[i], 0.0) << i;

  g.ResetKeepingStorage();
  ASSERT_TRUE(g.Init(100, 100, 1.0, 1.0).IsOk());
  EXPECT_LT(g.cells.GetCapacity(), 60000);   // a much smaller grid gives the storage back
  // The next shaping grows to 200 x 100 = 20000 cells.
  ASSERT_TRUE(g.InitLikeForOverwrite(RandomGrid(200, 100, 7)).IsOk());
  EXPECT_EQ(g.cellCount, 20000);

  // A failure on the way leaves the grid empty, as for any shaping.
  g.ResetKeepingStorage();
  // 100 x 200 = 20000, the count the grid last held before the reset.
  const Grid2D<Float> same = RandomGrid(100, 200, 8);
  {
    host::ScopedAllocationFailure fail(1);
    EXPECT_TRUE(g.InitLikeForOverwrite(same).IsError());
  }
  ExpectEmpty(g, "failed InitLikeForOverwrite");
}

TEST(Grid2DShape, CopyFromCopiesCellsAndEveryHeaderField)
{
  Grid2D<Float> src = MakeGrid(2, 3, {1, -2, 3, 4, 5, 6}, 4.0, 7.0);
  src.RecomputeMinMax();
  Grid2D<Float> dst = MakeGrid(1, 1, {9.0});
  // Unlike InitLike, CopyFrom also takes min, max and minMaxValid. The copied range -2..6 is
  // therefore valid without recomputation.
  ASSERT_TRUE(dst.CopyFrom(src).IsOk());
  EXPECT_EQ(dst.width, 2);
  EXPECT_EQ(dst.height, 3);
  EXPECT_EQ(dst.cellCount, 6);
  EXPECT_EQ(dst.sizeX, 4.0);
  EXPECT_EQ(dst.sizeY, 7.0);
  EXPECT_EQ(dst.min, -2.0);
  EXPECT_EQ(dst.max, 6.0);
  EXPECT_TRUE(dst.minMaxValid);
  ASSERT_EQ(dst.cells.GetCount(), 6);
  for (Int i = 0; i < 6; ++i)
    EXPECT_EQ(dst.cells[i], src.cells[i]);
  // The copy owns its cells.
  src.cells[0] = 100.0;
  EXPECT_EQ(dst.cells[0], 1.0);

  // Onto itself: nothing changes.
  ASSERT_TRUE(dst.CopyFrom(dst).IsOk());
  EXPECT_EQ(dst.cellCount, 6);
  EXPECT_EQ(dst.cells[1], -2.0);
  EXPECT_EQ(dst.min, -2.0);
}

// Large copies run on all threads and reuse the target's cells when the count matches, including a
// reshape to the same count (another width and height).
TEST(Grid2DShape, LargeCopyReusesCellsAndMatchesTheSource)
{
  Grid2D<Float> src;
  // 701 x 300 = 210300 cells holding a deterministic sine pattern.
  ASSERT_TRUE(src.Init(701, 300, 3.0, 2.0).IsOk());
  for (Int i = 0; i < src.cellCount; ++i)
    src.cells[i] = std::sin(static_cast<Float>(i) * 0.001) * 100.0;
  src.RecomputeMinMax();

  Grid2D<Float> dst;
  // 300 x 701 has the same count. CopyFrom can keep dst's storage while taking the source's width
  // and height.
  ASSERT_TRUE(dst.Init(300, 701, 1.0, 1.0).IsOk());
  const Float* before = dst.cells.GetFirst();
  ASSERT_TRUE(dst.CopyFrom(src).IsOk());
  EXPECT_EQ(dst.cells.GetFirst(), before);
  EXPECT_EQ(dst.width, 701);
  EXPECT_EQ(dst.height, 300);
  EXPECT_EQ(dst.min, src.min);
  EXPECT_EQ(dst.max, src.max);
  ASSERT_EQ(dst.cells.GetCount(), src.cells.GetCount());
  // memcmp compares raw bits, so every cell must match exactly, signed zeros included.
  EXPECT_EQ(std::memcmp(dst.cells.GetFirst(), src.cells.GetFirst(), sizeof(Float) * static_cast<std::size_t>(src.cellCount)), 0);

  // The 4-cell target must grow to 210300 cells before it can hold the copy.
  Grid2D<Float> small = MakeGrid(2, 2, {1, 2, 3, 4});
  ASSERT_TRUE(small.CopyFrom(src).IsOk());
  ASSERT_EQ(small.cells.GetCount(), src.cellCount);
  EXPECT_EQ(std::memcmp(small.cells.GetFirst(), src.cells.GetFirst(), sizeof(Float) * static_cast<std::size_t>(src.cellCount)), 0);
}

TEST(Grid2DShape, MovingLeavesTheSourceEmpty)
{
  Grid2D<Float> src = MakeGrid(3, 1, {1.0, 2.0, 3.0}, 4.0, 5.0);
  src.RecomputeMinMax();
  // Move construction takes the header, the range and the cells. The source must end empty and
  // still usable: sampling it returns 0, as for any empty grid.
  Grid2D<Float> dst(std::move(src));
  EXPECT_EQ(dst.cellCount, 3);
  EXPECT_EQ(dst.sizeY, 5.0);
  EXPECT_EQ(dst.max, 3.0);
  ASSERT_EQ(dst.cells.GetCount(), 3);
  EXPECT_EQ(dst.cells[2], 3.0);
  ExpectEmpty(src, "moved from");
  EXPECT_EQ(src.Sample(1.0, 0.0, SAMPLEINTERPOLATION::BILINEAR), 0.0);

  Grid2D<Float> other = MakeGrid(1, 1, {9.0});
  // Move assignment replaces the 1x1 target's contents and empties the source the same way.
  other = std::move(dst);
  EXPECT_EQ(other.cellCount, 3);
  EXPECT_EQ(other.cells[0], 1.0);
  ExpectEmpty(dst, "moved from by assignment");
}

// Shaping is all-or-nothing: when the cells cannot be had, the grid is left empty (never with a new
// header over old or missing cells), and the source grids are untouched.
TEST(Grid2DShape, AllocationFailureLeavesTheTargetEmpty)
{
  const Grid2D<Float> source = MakeGrid(3, 2, {1, 2, 3, 4, 5, 6}, 2.0, 3.0);
  enum class Op
  {
    INIT,
    INITLIKE,
    COPYFROM,
    NORMALS
  };
  // ComputeNormals is checked separately below because it shapes a Vector grid rather than g.
  for (Op op : {Op::INIT, Op::INITLIKE, Op::COPYFROM})
  {
    // The target starts shaped, with a valid range, so each failure has to empty it actively.
    Grid2D<Float> g = MakeGrid(2, 2, {1, 2, 3, 4});
    g.RecomputeMinMax();
    Result<void> res;
    {
      host::ScopedAllocationFailure fail(1);
      switch (op)
      {
        // 50 x 40 = 2000 cells, and InitLike and CopyFrom both ask for the source's 6, all more
        // than the 4 cells g holds.
        case Op::INIT: res = g.Init(50, 40, 1.0, 1.0); break;
        case Op::INITLIKE: res = g.InitLike(source); break;
        default: res = g.CopyFrom(source); break;
      }
    }
    ASSERT_TRUE(res.IsError()) << static_cast<int>(op);
    EXPECT_EQ(res.GetError().GetKind(), ERRORKIND::OUT_OF_MEMORY);
    ExpectEmpty(g, "after failed shaping");
  }
  {
    Grid2D<Vector> normals;
    ASSERT_TRUE(normals.Init(7, 7, 1.0, 1.0).IsOk());
    Result<void> res;
    {
      host::ScopedAllocationFailure fail(1);
      // ComputeNormals reshapes the 7x7 target to the source's 3x2; the failed allocation must
      // leave it empty, like the other shapings.
      res = source.ComputeNormals(normals);
    }
    ASSERT_TRUE(res.IsError());
    EXPECT_EQ(res.GetError().GetKind(), ERRORKIND::OUT_OF_MEMORY);
    ExpectEmpty(normals, "normals after failed shaping");
  }
  // The source is only read, and its cells stay intact after every failed operation.
  EXPECT_EQ(source.cellCount, 6);
  EXPECT_EQ(source.cells[5], 6.0);
}

// Shapes whose cell count cannot exist fail as out of memory without allocating anything.
TEST(Grid2DShape, ImpossibleCellCountsFailCleanly)
{
  struct Case
  {
    Int w, h;
  };
  // Each width times height either overflows Int or exceeds what an array can hold. The grid must
  // report OUT_OF_MEMORY and end empty, as after a real allocation failure.
  const Case cases[] = {
    {std::numeric_limits<Int>::max(), 2},
    {Int(1) << 32, Int(1) << 32},
    {Int(1) << 31, Int(1) << 31},   // fits in Int, but no array can hold it
  };
  for (const Case& c : cases)
  {
    Grid2D<Float> g = MakeGrid(1, 1, {5.0});
    const Result<void> res = g.Init(c.w, c.h, 1.0, 1.0);
    ASSERT_TRUE(res.IsError());
    EXPECT_EQ(res.GetError().GetKind(), ERRORKIND::OUT_OF_MEMORY);
    ExpectEmpty(g, "impossible shape");
  }
}

// ---------------------------------------------------------------------------------------------------
// Minimum and maximum

TEST(Grid2DMinMax, UpdateMinMaxUsesIndependentStrictTests)
{
  Grid2D<Float> g;
  // A default grid has an invalid range, so the first update sets both ends to 3.
  g.UpdateMinMax(3.0);
  EXPECT_TRUE(g.minMaxValid);
  EXPECT_EQ(g.min, 3.0);
  EXPECT_EQ(g.max, 3.0);
  g.UpdateMinMax(5.0);
  g.UpdateMinMax(-1.0);
  g.UpdateMinMax(kNaN);   // ignored once the range is valid
  EXPECT_EQ(g.min, -1.0);
  EXPECT_EQ(g.max, 5.0);

  Grid2D<Float> n;
  // After a NaN first value, both 1.0 < NaN and 1.0 > NaN are false, so NaN stays as both min and
  // max.
  n.UpdateMinMax(kNaN);   // a NaN first value stays
  n.UpdateMinMax(1.0);
  EXPECT_TRUE(std::isnan(n.min));
  EXPECT_TRUE(std::isnan(n.max));

  Grid2D<Vector> v;
  // Vectors are tested per component: min takes x from the first vector and y and z from the
  // second, and max the reverse.
  v.UpdateMinMax(Vector(1.0, 5.0, -2.0));
  v.UpdateMinMax(Vector(2.0, 4.0, -3.0));
  EXPECT_TRUE(Same(v.min, Vector(1.0, 4.0, -3.0)));
  EXPECT_TRUE(Same(v.max, Vector(2.0, 5.0, -2.0)));
}

// The recomputation runs over parts of the grid in parallel; it must give bit for bit what the
// sequential definition gives, including where order matters (a NaN first cell, 0.0 against -0.0).
TEST(Grid2DMinMax, RecomputeMatchesTheSequentialDefinitionExactly)
{
  struct Pattern
  {
    const char* name;
    Int w, h;
    void (*fill)(Grid2D<Float>&);
  };
  // Each pattern starts from the same seed-99 random grid and then overwrites cells. 400 x 300 =
  // 120000 cells gives the parallel pass several parts to combine.
  const Pattern patterns[] = {
    {"random", 400, 300, [](Grid2D<Float>&) {}},
    {"NaN first", 400, 300, [](Grid2D<Float>& g) { g.cells[0] = kNaN; }},
    {"NaNs later", 400, 300,
     [](Grid2D<Float>& g) {
       // Every 977th cell from index 1 on is NaN. The first cell stays a number, so these NaNs
       // must change neither end.
       for (Int i = 1; i < g.cellCount; i += 977)
         g.cells[i] = kNaN;
     }},
    {"a part of NaN", 400, 300,
     [](Grid2D<Float>& g) {
       // Cells 1 to 59999 are NaN, so large stretches after a finite first cell offer no value
       // that can win.
       for (Int i = 1; i < 60000; ++i)
         g.cells[i] = kNaN;
     }},
    {"infinities", 400, 300,
     [](Grid2D<Float>& g) {
       // Single infinite cells at 77777 and 33333 must come out as max and min.
       g.cells[77777] = kInf;
       g.cells[33333] = -kInf;
     }},
    {"signed zeros, +0 first", 400, 300,
     [](Grid2D<Float>& g) {
       // Index 0 is +0.0, so both ends must be +0.0, although -0.0 cells follow at every third
       // index.
       for (Int i = 0; i < g.cellCount; ++i)
         g.cells[i] = (i % 3 == 1) ? -0.0 : 0.0;
     }},
    {"signed zeros, -0 first", 400, 300,
     [](Grid2D<Float>& g) {
       // Index 0 is -0.0 here, so both ends must be -0.0.
       for (Int i = 0; i < g.cellCount; ++i)
         g.cells[i] = (i % 2 == 0) ? -0.0 : 0.0;
     }},
    {"signed zeros at part ends", 400, 300,
     [](Grid2D<Float>& g) {
       // Max is 5.0 from index 0. The min is the -0.0 at 50000. The +0.0 at 60000 compares equal
       // and must not replace it. Cells from 70000 on become 2.0.
       for (Int i = 0; i < g.cellCount; ++i)
         g.cells[i] = i < 70000 ? 1.0 : -1.0;
       g.cells[0] = 5.0;
       g.cells[50000] = -0.0;
       g.cells[60000] = 0.0;
       for (Int i = 70000; i < g.cellCount; ++i)
         g.cells[i] = 2.0;
     }},
    {"zeros of both signs scattered", 400, 300,
     [](Grid2D<Float>& g) {
       // The condition picks every 13th index and gives a zero of either sign; all other cells
       // become non-negative. Index 0 is both a multiple of 13 and of 3, so it is -0.0, and the
       // min must be -0.0.
       for (Int i = 0; i < g.cellCount; ++i)
         g.cells[i] = (i * 7919) % 13 == 0 ? ((i * 31) % 3 == 0 ? -0.0 : 0.0) : std::fabs(g.cells[i]);
     }},
    {"NaN and zeros within one block", 400, 300,
     [](Grid2D<Float>& g) {
       // Cell 0 is NaN, because multiples of 3 are NaN and the rest are 5.0. Both ends must stay
       // NaN despite the zeros planted at 8185 and 8190.
       for (Int i = 0; i < 8192; ++i)
         g.cells[i] = i % 3 == 0 ? kNaN : 5.0;
       g.cells[8190] = -0.0;
       g.cells[8185] = 0.0;
     }},
    {"one cell", 1, 1, [](Grid2D<Float>&) {}},
    {"two cells", 2, 1, [](Grid2D<Float>&) {}},
    {"no cells", 0, 7, [](Grid2D<Float>&) {}},
  };
  for (const Pattern& p : patterns)
  {
    Grid2D<Float> g = RandomGrid(p.w, p.h, 99);
    p.fill(g);
    Float mn, mx;
    Bool valid;
    SequentialMinMax(g, mn, mx, valid);

    g.RecomputeMinMax();
    EXPECT_EQ(g.minMaxValid, valid) << p.name;
    EXPECT_TRUE(Same(g.min, mn)) << p.name << ": " << g.min << " vs " << mn;
    EXPECT_TRUE(Same(g.max, mx)) << p.name << ": " << g.max << " vs " << mx;
    {
      // SerialScope runs the same recomputation on one thread; it must match the reference too.
      SerialScope serial;
      g.RecomputeMinMax();
    }
    EXPECT_TRUE(Same(g.min, mn)) << p.name << " (one thread)";
    EXPECT_TRUE(Same(g.max, mx)) << p.name << " (one thread)";
  }

  // The first zero of the lowest (highest) value followed by zeros of the other sign, at every offset
  // against the blocks and accumulator lanes the pass works in: only the first one's sign may come out.
  for (Int shift = 0; shift < 16; ++shift)
    for (const Float sign : {1.0, -1.0})
    {
      Grid2D<Float> g = RandomGrid(400, 300, 3);
      // Every cell moves to at least 1 in magnitude with the chosen sign. The planted zeros then
      // hold the lowest value when sign is +1 and the highest when it is -1.
      for (Int i = 0; i < g.cellCount; ++i)
        g.cells[i] = sign * (1.0 + std::fabs(g.cells[i]));
      // first has the sign opposite to the zeros that follow. For sign 1, -0.0 sits at 40000 +
      // shift and 39 cells of +0.0 come after it, so the min must come out -0.0.
      const Float first = sign > 0.0 ? -0.0 : 0.0;
      g.cells[40000 + shift] = first;
      for (Int i = 1; i < 40; ++i)
        g.cells[40000 + shift + i] = -first;
      Float mn, mx;
      Bool valid;
      SequentialMinMax(g, mn, mx, valid);
      g.RecomputeMinMax();
      EXPECT_TRUE(Same(g.min, mn) && Same(g.max, mx)) << "shift " << shift << " sign " << sign;
    }
}

TEST(Grid2DMinMax, VectorRecomputeIsPerComponent)
{
  Grid2D<Vector> g;
  ASSERT_TRUE(g.Init(300, 200, 1.0, 1.0).IsOk());
  LcgRandom rng;
  rng.Init(5);
  // The reference starts from plus and minus infinity and folds each component with std::min and
  // std::max; the data has no NaN, so this agrees with the strict-test definition.
  Vector lo(kInf), hi(-kInf);
  for (Int i = 0; i < g.cellCount; ++i)
  {
    g.cells[i] = Vector(rng.Get11(), rng.Get11() * 10.0, rng.Get11() - 3.0);
    lo = Vector(std::min(lo.x, g.cells[i].x), std::min(lo.y, g.cells[i].y), std::min(lo.z, g.cells[i].z));
    hi = Vector(std::max(hi.x, g.cells[i].x), std::max(hi.y, g.cells[i].y), std::max(hi.z, g.cells[i].z));
  }
  g.RecomputeMinMax();
  EXPECT_TRUE(g.minMaxValid);
  EXPECT_TRUE(Same(g.min, lo));
  EXPECT_TRUE(Same(g.max, hi));
}

// ---------------------------------------------------------------------------------------------------
// Sampling

TEST(Grid2DSample, HermiteInterpolateHandValues)
{
  struct Case
  {
    Float p0, p1, p2, p3, t, tension, bias, expected;
  };
  // At t = 0.5 the Hermite weights are 0.5, 0.125, 0.5 and -0.125. With bias 1 and tangents 1 and
  // 2 this gives 0.5*1 + 0.125*1 + 0.5*3 - 0.125*2 = 1.875.
  const Case cases[] = {
    {0, 1, 3, 4, 0.0, 0, 0, 1.0},    // t = 0 is p1
    {0, 1, 3, 4, 1.0, 0, 0, 3.0},    // t = 1 is p2
    {0, 1, 3, 4, 0.5, 0, 0, 2.0},    // tangents 1.5 and 1.5
    {0, 1, 3, 4, 0.5, 1, 0, 2.0},    // tension 1: flat tangents
    {0, 1, 3, 4, 0.5, 0, 1, 1.875},  // bias 1: tangents 1 and 2
    {0, 0, 1, 1, 0.5, 0, 0, 0.5},
    {2, 2, 2, 2, 0.3, 0, 0, 2.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(HermiteInterpolate(c.p0, c.p1, c.p2, c.p3, c.t, c.tension, c.bias), c.expected)
      << c.t << " " << c.tension << " " << c.bias;
}

TEST(Grid2DSample, BilinearAndNearestOnATinyGrid)
{
  // Row 0: 0 1 2, row 1: 10 20 30.
  const Grid2D<Float> g = MakeGrid(3, 2, {0, 1, 2, 10, 20, 30});
  struct Case
  {
    Float x, y;
    SAMPLEINTERPOLATION mode;
    Float expected;
  };
  // Bilinear at (0.5, 0.5) blends the top 0.5 and the bottom 15 to 7.75. At (1.25, 1.0) it gives
  // 20 + 0.25*10 = 22.5. Nearest at (0.49, 0.51) rounds to column 0, row 1, which holds 10.
  const Case cases[] = {
    {0.5, 0.0, SAMPLEINTERPOLATION::BILINEAR, 0.5},
    {0.5, 0.5, SAMPLEINTERPOLATION::BILINEAR, 7.75},   // top 0.5, bottom 15
    {1.25, 1.0, SAMPLEINTERPOLATION::BILINEAR, 22.5},
    {2.5, 0.0, SAMPLEINTERPOLATION::BILINEAR, 2.0},    // x = width - 1 + 0.5 clamps to the right column
    {2.5, 1.0, SAMPLEINTERPOLATION::BILINEAR, 30.0},
    {0.0, 1.5, SAMPLEINTERPOLATION::BILINEAR, 10.0},
    {0.49, 0.51, SAMPLEINTERPOLATION::NEAREST, 10.0},
    {1.5, 0.0, SAMPLEINTERPOLATION::NEAREST, 2.0},     // floor(x + 0.5) rounds halves up
    {0.5, 0.49, SAMPLEINTERPOLATION::NEAREST, 1.0},
    {1.4, 1.0, static_cast<SAMPLEINTERPOLATION>(7), 20.0},   // unknown modes sample the nearest cell
  };
  for (const Case& c : cases)
    EXPECT_EQ(g.Sample(c.x, c.y, c.mode), c.expected) << c.x << ", " << c.y;

  // At integer positions every interpolation returns the cell itself.
  for (Int y = 0; y < 2; ++y)
    for (Int x = 0; x < 3; ++x)
      for (SAMPLEINTERPOLATION mode :
           {SAMPLEINTERPOLATION::NEAREST, SAMPLEINTERPOLATION::BILINEAR, SAMPLEINTERPOLATION::BICUBIC})
        EXPECT_EQ(g.Sample(Float(x), Float(y), mode), g.cells[y * 3 + x]) << x << ", " << y;
}

TEST(Grid2DSample, BicubicKeepsConstantsAndLinearRamps)
{
  Grid2D<Float> flat;
  // A constant grid must sample as that constant everywhere, including positions up to one cell
  // beyond the edges.
  ASSERT_TRUE(flat.Init(5, 4, 1.0, 1.0).IsOk());
  for (Int i = 0; i < flat.cellCount; ++i)
    flat.cells[i] = 3.25;
  for (Float y = -1.0; y <= 4.5; y += 0.37)
    for (Float x = -1.0; x <= 5.5; x += 0.29)
      EXPECT_NEAR(flat.Sample(x, y, SAMPLEINTERPOLATION::BICUBIC), 3.25, 1e-12) << x << ", " << y;

  // A ramp along x is reproduced between the second and the second-last column, where no clamped
  // neighbour bends the tangents.
  Grid2D<Float> ramp;
  ASSERT_TRUE(ramp.Init(6, 3, 1.0, 1.0).IsOk());
  for (Int y = 0; y < 3; ++y)
    for (Int x = 0; x < 6; ++x)
      ramp.cells[y * 6 + x] = 3.0 * Float(x) + 1.0;
  for (Float y : {0.0, 0.4, 1.0, 1.7, 2.0})
    for (Float x = 1.0; x <= 4.0; x += 0.125)
      EXPECT_NEAR(ramp.Sample(x, y, SAMPLEINTERPOLATION::BICUBIC), 3.0 * x + 1.0, 1e-12) << x << ", " << y;
}

// Whatever the position, sampling reads only cells of the grid (run under the address sanitizer to
// see a stray read). Far positions read the border; NaN and infinite positions give a cell value or
// NaN, never a read outside.
TEST(Grid2DSample, HostilePositionsNeverReadOutside)
{
  const Grid2D<Float> g = MakeGrid(3, 2, {0, 1, 2, 10, 20, 30});
  // The positions include NaN, infinities, huge magnitudes, and 9.5e18 and 1e18, which lie just
  // beyond and just inside a signed 64-bit integer. Small negative and edge values are included
  // too.
  const Float hostile[] = {kNaN, kInf, -kInf, 1e300, -1e300, 9.5e18, -9.5e18, 1e18, -1.0, -0.5, 2.5, 3.0, 1e-300};
  // Nearest sampling must return exactly one of the six stored values.
  auto isCell = [&](Float v) {
    for (Int i = 0; i < g.cellCount; ++i)
      if (g.cells[i] == v)
        return true;
    return false;
  };
  for (Float x : hostile)
    for (Float y : hostile)
      for (SAMPLEINTERPOLATION mode :
           {SAMPLEINTERPOLATION::NEAREST, SAMPLEINTERPOLATION::BILINEAR, SAMPLEINTERPOLATION::BICUBIC})
      {
        const Float v = g.Sample(x, y, mode);
        if (mode == SAMPLEINTERPOLATION::NEAREST)
        {
          EXPECT_TRUE(isCell(v)) << x << ", " << y;
        }
        else if (mode == SAMPLEINTERPOLATION::BILINEAR)
        {
          // A bilinear result mixes four cells, so it stays within the cell range 0..30 unless it
          // is NaN.
          EXPECT_TRUE(std::isnan(v) || (v >= 0.0 && v <= 30.0)) << x << ", " << y << " -> " << v;
        }
        else
        {
          // The cubic may overshoot the cells a little, never by a read outside.
          EXPECT_TRUE(std::isnan(v) || (v >= -15.0 && v <= 45.0)) << x << ", " << y << " -> " << v;
        }
        // Finite positions far outside read exactly the nearest border cell.
        if (std::isfinite(x) && std::isfinite(y) && std::fabs(x) > 1e17 && std::fabs(y) > 1e17)
        {
          // y > 0 picks row 1 and x > 0 the last column. For example, (1e300, -1e300) must give
          // cells[2], which holds 2.
          EXPECT_EQ(v, g.cells[(y > 0 ? 1 : 0) * 3 + (x > 0 ? 2 : 0)]) << x << ", " << y;
        }
      }
  // NaN clamps to the first cell for the nearest interpolation.
  EXPECT_EQ(g.Sample(kNaN, kNaN, SAMPLEINTERPOLATION::NEAREST), 0.0);
  // Positive infinity clamps to the last row and column, cell (2, 1), which holds 30.
  EXPECT_EQ(g.Sample(kInf, kInf, SAMPLEINTERPOLATION::NEAREST), 30.0);
}

TEST(Grid2DSample, EmptyGridsSampleAsZero)
{
  // grids[0] stays default, with no shape; the others have zero height or zero width. All must
  // sample as 0 in every mode.
  Grid2D<Float> grids[3];
  ASSERT_TRUE(grids[1].Init(4, 0, 1.0, 1.0).IsOk());
  ASSERT_TRUE(grids[2].Init(0, 4, 1.0, 1.0).IsOk());
  for (const Grid2D<Float>& g : grids)
    for (SAMPLEINTERPOLATION mode :
         {SAMPLEINTERPOLATION::NEAREST, SAMPLEINTERPOLATION::BILINEAR, SAMPLEINTERPOLATION::BICUBIC})
    {
      EXPECT_EQ(g.Sample(0.0, 0.0, mode), 0.0);
      EXPECT_EQ(g.Sample(1.5, 2.5, mode), 0.0);
    }
}

// ---------------------------------------------------------------------------------------------------
// Normals

TEST(Grid2DNormals, FlatGridPointsUpEverywhere)
{
  Grid2D<Float> g;
  ASSERT_TRUE(g.Init(4, 3, 7.0, 2.0).IsOk());
  // Equal heights give zero differences. The normal is straight up whatever the cell sizes (here 7
  // and 2), also at positions one cell outside the grid and on a default grid.
  for (Int i = 0; i < g.cellCount; ++i)
    g.cells[i] = -12.5;
  for (Int y = -1; y <= 3; ++y)
    for (Int x = -1; x <= 4; ++x)
      EXPECT_TRUE(Same(g.GetNormal(x, y), Vector(0.0, 1.0, 0.0))) << x << ", " << y;
  EXPECT_TRUE(Same(Grid2D<Float>().GetNormal(0, 0), Vector(0.0, 1.0, 0.0)));
}

TEST(Grid2DNormals, HandComputedNormalsInsideAndAtTheBorder)
{
  // Row 0: 0 1 3, row 1: 0 2 6, row 2: 0 4 9.
  const Grid2D<Float> g = MakeGrid(3, 3, {0, 1, 3, 0, 2, 6, 0, 4, 9});
  // The expected normal is (dx, 2, dz) scaled to unit length.
  auto normal = [](Float dx, Float dz) {
    const Float len = std::sqrt(dx * dx + 4.0 + dz * dz);
    return Vector(dx / len, 2.0 / len, dz / len);
  };
  struct Case
  {
    Int x, y;
    Float dx, dz;
  };
  // At (1, 1), dx is left 0 minus right 6 = -6 and dz is upper 1 minus lower 4 = -3. At the corner
  // (0, 0), the left and upper neighbours are the cell itself: dx = 0 - 1 and dz = 0 - 0.
  const Case cases[] = {
    {1, 1, 0.0 - 6.0, 1.0 - 4.0},   // inside: differences over two cells
    {0, 0, 0.0 - 1.0, 0.0 - 0.0},   // corner: the clamped neighbour is the cell itself
    {2, 0, 1.0 - 3.0, 3.0 - 6.0},
    {2, 2, 4.0 - 9.0, 6.0 - 9.0},
    {1, 0, 0.0 - 3.0, 1.0 - 2.0},
  };
  for (const Case& c : cases)
  {
    const Vector n = g.GetNormal(c.x, c.y);
    const Vector e = normal(c.dx, c.dz);
    EXPECT_TRUE(Same(n, e)) << c.x << ", " << c.y;
  }
}

TEST(Grid2DNormals, ComputeNormalsMatchesGetNormalWithAnyThreadCount)
{
  // A narrow, tall shape: normals from all threads, from one thread, and from GetNormal per cell
  // must agree bit for bit.
  const Grid2D<Float> g = RandomGrid(37, 523, 3);
  Grid2D<Vector> parallel;
  ASSERT_TRUE(g.ComputeNormals(parallel).IsOk());
  Grid2D<Vector> serial;
  {
    SerialScope one;
    ASSERT_TRUE(g.ComputeNormals(serial).IsOk());
  }
  EXPECT_EQ(parallel.width, 37);
  EXPECT_EQ(parallel.height, 523);
  EXPECT_EQ(parallel.cellCount, g.cellCount);
  EXPECT_EQ(parallel.sizeX, g.sizeX);
  EXPECT_EQ(parallel.sizeY, g.sizeY);
  // The normal grid takes the heights' shape and cell sizes with the range reset, as Init leaves
  // it.
  EXPECT_FALSE(parallel.minMaxValid);
  EXPECT_TRUE(Same(parallel.min, Vector(kBig)));
  ASSERT_EQ(parallel.cells.GetCount(), g.cellCount);
  for (Int y = 0; y < g.height; ++y)
    for (Int x = 0; x < g.width; ++x)
    {
      const Int i = y * g.width + x;
      ASSERT_TRUE(Same(parallel.cells[i], g.GetNormal(x, y))) << x << ", " << y;
      ASSERT_TRUE(Same(serial.cells[i], parallel.cells[i])) << x << ", " << y;
    }
}

TEST(Grid2DNormals, RefusedLikeInitAndLeavesTheTargetAsItWas)
{
  Grid2D<Float> reset;   // sizes 0: not a valid shape for the normal grid
  Grid2D<Vector> normals;
  ASSERT_TRUE(normals.Init(2, 2, 1.0, 1.0).IsOk());
  normals.cells[3] = Vector(1.0, 2.0, 3.0);
  // ComputeNormals would shape the target with the default grid's zero cell sizes, which Init
  // refuses. The target keeps its 2x2 shape and the vector in cell 3.
  const Result<void> res = reset.ComputeNormals(normals);
  ASSERT_TRUE(res.IsError());
  EXPECT_EQ(res.GetError().GetKind(), ERRORKIND::ILLEGAL_ARGUMENT);
  EXPECT_EQ(res.GetError().GetMessage(), "Invalid grid initialization arguments!");
  EXPECT_EQ(normals.cellCount, 4);
  EXPECT_TRUE(Same(normals.cells[3], Vector(1.0, 2.0, 3.0)));

  // A shaped grid without cells gives an empty normal grid.
  Grid2D<Float> noRows;
  ASSERT_TRUE(noRows.Init(5, 0, 1.0, 1.0).IsOk());
  ASSERT_TRUE(noRows.ComputeNormals(normals).IsOk());
  EXPECT_EQ(normals.width, 5);
  EXPECT_EQ(normals.cells.GetCount(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Normalize

TEST(Grid2DNormalize, RemapsOntoTheRangeAndKeepsTheOldMinMax)
{
  struct Case
  {
    std::vector<Float> cells;
    Float range, offset;
    std::vector<Float> expected;
    Float min, max;
  };
  // Cells map to (v - min) / (max - min) * range + offset. For example, 4, 0, 2, 1 with range 2
  // and offset 1 give 3, 1, 2, 1.5.
  const Case cases[] = {
    {{2.0, 6.0}, 1.0, 0.0, {0.0, 1.0}, 2.0, 6.0},
    {{1.0, 2.0, 3.0}, 10.0, -5.0, {-5.0, 0.0, 5.0}, 1.0, 3.0},
    {{4.0, 0.0, 2.0, 1.0}, 2.0, 1.0, {3.0, 1.0, 2.0, 1.5}, 0.0, 4.0},
    {{7.0, 7.0, 7.0}, 1.0, 0.0, {7.0, 7.0, 7.0}, 7.0, 7.0},   // flat: unchanged
  };
  for (const Case& c : cases)
  {
    Grid2D<Float> g;
    ASSERT_TRUE(g.Init(static_cast<Int>(c.cells.size()), 1, 1.0, 1.0).IsOk());
    for (std::size_t i = 0; i < c.cells.size(); ++i)
      g.cells[static_cast<Int>(i)] = c.cells[i];
    g.Normalize(c.range, c.offset);
    for (std::size_t i = 0; i < c.cells.size(); ++i)
      EXPECT_EQ(g.cells[static_cast<Int>(i)], c.expected[i]) << i;
    // After Normalize the range is valid but holds the values before remapping (0 and 4 in the
    // third case), not the new ones.
    EXPECT_TRUE(g.minMaxValid);
    EXPECT_EQ(g.min, c.min);
    EXPECT_EQ(g.max, c.max);
  }

  Grid2D<Float> empty;
  ASSERT_TRUE(empty.Init(0, 3, 1.0, 1.0).IsOk());
  // An empty grid has no range to compute and stays invalid.
  empty.Normalize(1.0, 0.0);
  EXPECT_FALSE(empty.minMaxValid);
  EXPECT_EQ(empty.cells.GetCount(), 0);
}

TEST(Grid2DNormalize, SameCellsWithOneThreadAndWithAll)
{
  // 1003 x 211 cells. The parallel and serial results must match bit for bit and lie in
  // offset..offset + range, that is -1.25..2.25.
  Grid2D<Float> a = RandomGrid(1003, 211, 11);
  Grid2D<Float> b;
  ASSERT_TRUE(b.CopyFrom(a).IsOk());
  a.Normalize(3.5, -1.25);
  {
    SerialScope serial;
    b.Normalize(3.5, -1.25);
  }
  for (Int i = 0; i < a.cellCount; ++i)
  {
    ASSERT_TRUE(Same(a.cells[i], b.cells[i])) << i;
    ASSERT_GE(a.cells[i], -1.25);
    ASSERT_LE(a.cells[i], 2.25);
  }
  // Plain per-cell arithmetic, as written, for a few cells.
  Grid2D<Float> c = RandomGrid(1003, 211, 11);
  c.RecomputeMinMax();
  // The reference multiplies by the reciprocal of the span rather than dividing. Bit-for-bit
  // equality holds only for that order of operations.
  const Float inv = 1.0 / (c.max - c.min);
  for (Int i : {Int(0), Int(1), Int(4096), c.cellCount - 1})
    EXPECT_TRUE(Same(a.cells[i], (c.cells[i] - c.min) * inv * 3.5 + -1.25)) << i;
}

TEST(Grid2DNormalize, VectorGridsOnlyReportNotImplemented)
{
  // Clearing the logs before and after means GetLast sees only this message, and later tests do
  // not see it.
  host::ResetLogs();
  Grid2D<Vector> v;
  ASSERT_TRUE(v.Init(2, 1, 1.0, 1.0).IsOk());
  v.cells[1] = Vector(5.0, 6.0, 7.0);
  // The Vector grid's cells must stay exactly as written.
  v.Normalize(1.0, 0.0);
  EXPECT_EQ(host::Diagnostics().GetLast(), "Grid2D<Vector>::Normalize() not implemented yet!");
  EXPECT_TRUE(Same(v.cells[1], Vector(5.0, 6.0, 7.0)));
  host::ResetLogs();
}

// ---------------------------------------------------------------------------------------------------
// Bitmaps and text

namespace
{
struct TiffContents
{
  UInt32 width = 0, height = 0;
  UInt16 bitsPerSample = 0, samplesPerPixel = 0, sampleFormat = 0, orientation = 0;
  std::vector<Float32> values;   // row 0 first
};

// Reads a grey float TIFF through libtiff itself, as any other tool would.
Bool ReadTiff(const std::filesystem::path& path, TiffContents& out)
{
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif)
    return false;
  // Width and height are read directly. The other tags use defaulted reads, so a file that omits
  // them still reports the TIFF default.
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &out.bitsPerSample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &out.samplesPerPixel);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &out.sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &out.orientation);
  // Only 32-bit single-channel files are read; anything else returns false before any row is read.
  Bool ok = out.bitsPerSample == 32 && out.samplesPerPixel == 1;
  if (ok)
  {
    std::vector<Float32> row(out.width);
    for (UInt32 y = 0; y < out.height && ok; ++y)
    {
      // TIFFReadScanline returns 1 on success, and the loop stops at the first row that fails.
      ok = TIFFReadScanline(tif, row.data(), y, 0) == 1;
      out.values.insert(out.values.end(), row.begin(), row.end());
    }
  }
  TIFFClose(tif);
  return ok;
}

// Frees the bitmap at scope end, also when an ASSERT leaves the test early.
struct BitmapGuard
{
  BaseBitmap* bmp = nullptr;
  ~BitmapGuard() { BaseBitmap::Free(bmp); }
};
} // namespace

TEST(Grid2DBitmap, SavedTiffHoldsNormalisedFloatsTopRowFirst)
{
  // Row 0: 2 4 6, row 1: 3 5 10; min 2, max 10.
  Grid2D<Float> g = MakeGrid(3, 2, {2, 4, 6, 3, 5, 10});
  // g's range was never computed, so the check below shows that ToBitmap found the scale without
  // storing it.
  Result<BaseBitmap*> res = g.ToBitmap();
  ASSERT_TRUE(res.IsOk());
  BitmapGuard guard{res.GetValue()};
  ASSERT_NE(guard.bmp, nullptr);
  // ToBitmap scales by the cells' own range but leaves the grid's range as it was.
  EXPECT_FALSE(g.minMaxValid);
  EXPECT_EQ(g.min, Grid2D<Float>::EMPTY_MIN);
  EXPECT_EQ(g.max, Grid2D<Float>::EMPTY_MAX);

  const auto path = TempTiff("heights");
  ASSERT_EQ(guard.bmp->Save(Url(path), FILTER_TIF, SAVEBIT_32BITCHANNELS), IMAGERESULT::OK);
  TiffContents tiff;
  ASSERT_TRUE(ReadTiff(path, tiff));
  std::filesystem::remove(path);
  EXPECT_EQ(tiff.width, 3u);
  EXPECT_EQ(tiff.height, 2u);
  EXPECT_EQ(tiff.bitsPerSample, 32);
  EXPECT_EQ(tiff.samplesPerPixel, 1);
  EXPECT_EQ(tiff.sampleFormat, SAMPLEFORMAT_IEEEFP);
  EXPECT_EQ(tiff.orientation, ORIENTATION_TOPLEFT);
  // (v - 2) / 8 per cell: 2 gives 0, 4 gives 0.25, 6 gives 0.5, 3 gives 0.125, 5 gives 0.375 and
  // 10 gives 1.
  const std::vector<Float32> expected = {0.0f, 0.25f, 0.5f, 0.125f, 0.375f, 1.0f};
  EXPECT_EQ(tiff.values, expected);
}

TEST(Grid2DBitmap, ValuesFollowTheFormulaOnALargerGrid)
{
  // 129 x 67 cells scaled by 1000 give a wide range for the normalisation.
  Grid2D<Float> g = RandomGrid(129, 67, 21, 1000.0);
  Result<BaseBitmap*> res = g.ToBitmap();
  ASSERT_TRUE(res.IsOk());
  BitmapGuard guard{res.GetValue()};
  const auto path = TempTiff("random");
  ASSERT_EQ(guard.bmp->Save(Url(path), FILTER_TIF, SAVEBIT_32BITCHANNELS), IMAGERESULT::OK);
  TiffContents tiff;
  ASSERT_TRUE(ReadTiff(path, tiff));
  std::filesystem::remove(path);
  ASSERT_EQ(tiff.values.size(), static_cast<std::size_t>(g.cellCount));
  // The range straight from the cells (ToBitmap leaves the grid's own min/max alone).
  Float lo = g.cells[0];
  Float hi = g.cells[0];
  for (Int i = 1; i < g.cellCount; ++i)
  {
    lo = std::min(lo, g.cells[i]);
    hi = std::max(hi, g.cells[i]);
  }
  const Float inv = 1.0 / (hi - lo);
  for (Int i = 0; i < g.cellCount; ++i)
    ASSERT_EQ(tiff.values[static_cast<std::size_t>(i)], static_cast<Float32>((g.cells[i] - lo) * inv)) << i;
}

TEST(Grid2DBitmap, FlatGridGivesABlackBitmap)
{
  // A flat grid has no span to scale by, and every pixel must read 0.
  Grid2D<Float> g;
  ASSERT_TRUE(g.Init(4, 3, 1.0, 1.0).IsOk());
  for (Int i = 0; i < g.cellCount; ++i)
    g.cells[i] = 42.0;
  Result<BaseBitmap*> res = g.ToBitmap();
  ASSERT_TRUE(res.IsOk());
  BitmapGuard guard{res.GetValue()};
  for (Int32 y = 0; y < 3; ++y)
    for (Int32 x = 0; x < 4; ++x)
      EXPECT_EQ(guard.bmp->GetGreyFloat(x, y), 0.0f);
}

// No bitmap can be made of an empty grid, and every failed allocation frees what was made (the
// address sanitizer reports a leak otherwise).
TEST(Grid2DBitmap, FailuresReportAndFreeTheBitmap)
{
  Grid2D<Float> empty;
  ASSERT_TRUE(empty.Init(0, 4, 1.0, 1.0).IsOk());
  // A grid without cells fails with OUT_OF_MEMORY and the bitmap initialisation message.
  Result<BaseBitmap*> res = empty.ToBitmap();
  ASSERT_TRUE(res.IsError());
  EXPECT_EQ(res.GetError().GetKind(), ERRORKIND::OUT_OF_MEMORY);
  EXPECT_EQ(res.GetError().GetMessage(), "Could not initialize BaseBitmap!");

  Grid2D<Float> g = MakeGrid(2, 2, {1, 2, 3, 4});
  for (Int n : {1, 2, 3})   // the bitmap, its pixels, the row buffer
  {
    host::ScopedAllocationFailure fail(n);
    Result<BaseBitmap*> r = g.ToBitmap();
    ASSERT_TRUE(r.IsError()) << n;
    EXPECT_EQ(r.GetError().GetKind(), ERRORKIND::OUT_OF_MEMORY) << n;
  }
  // With no failure injected the same grid converts, so the failed attempts left it usable.
  Result<BaseBitmap*> ok = g.ToBitmap();
  ASSERT_TRUE(ok.IsOk());
  BitmapGuard guard{ok.GetValue()};
}

TEST(Grid2DBitmap, VectorGridsGiveClampedColours)
{
  Grid2D<Vector> v;
  ASSERT_TRUE(v.Init(3, 1, 1.0, 1.0).IsOk());
  v.cells[0] = Vector(0.5, 1.2, -1.0);
  v.cells[1] = Vector(kNaN, 0.999, 0.0);
  v.cells[2] = Vector(1.0, 0.1, 0.25);
  Result<BaseBitmap*> res = v.ToBitmap();
  ASSERT_TRUE(res.IsOk());
  BitmapGuard guard{res.GetValue()};
  EXPECT_FALSE(guard.bmp->IsGreyFloat());
  struct Pixel
  {
    UInt16 r, g, b;
  };
  // Components are clamped to 0..1 and scaled by 255 with truncation. For example, 0.5 gives 127,
  // 1.2 gives 255, -1.0 gives 0, 0.999 gives 254, 0.1 gives 25 and 0.25 gives 63; NaN gives 0.
  const Pixel expected[] = {{127, 255, 0}, {0, 254, 0}, {255, 25, 63}};
  for (Int32 x = 0; x < 3; ++x)
  {
    UInt16 r, g, b;
    guard.bmp->GetPixel(x, 0, &r, &g, &b);
    EXPECT_EQ(r, expected[x].r) << x;
    EXPECT_EQ(g, expected[x].g) << x;
    EXPECT_EQ(b, expected[x].b) << x;
  }
}

TEST(Grid2DText, ToStringNamesTheCellType)
{
  const Grid2D<Float> f = MakeGrid(2, 1, {1, 2});
  // rfind from position 0 checks that the text starts with the prefix.
  EXPECT_EQ(f.ToString().rfind("Grid2D<Float>(", 0), 0u) << f.ToString();
  EXPECT_NE(f.ToString().find("width: 2"), std::string::npos);
  const Grid2D<Vector> v;
  EXPECT_EQ(v.ToString().rfind("Grid2D<Vector>(", 0), 0u) << v.ToString();
}

namespace
{
TEST(SlopeGrid, GivesTheAngleToTheDirectionOverHalfPi)
{
  struct Case
  {
    Vector normal;
    Float expected;
  };
  // The result is the angle between normal and direction over pi/2: parallel 0, perpendicular 1,
  // opposite 2, 45 degrees 0.5. Length does not count, since (0, 3, 0) gives 0, and a zero normal
  // gives 1.
  const Case cases[] = {
    {{0.0, 1.0, 0.0}, 0.0},
    {{0.0, 3.0, 0.0}, 0.0},
    {{1.0, 0.0, 0.0}, 1.0},
    {{0.0, -1.0, 0.0}, 2.0},
    {{0.0, 0.0, 0.0}, 1.0},
    {{1.0, 1.0, 0.0}, 0.5},
    {{0.0, 1.0, -1.0}, 0.5},
  };
  Grid2D<Vector> normals;
  ASSERT_TRUE(normals.Init(static_cast<Int>(std::size(cases)), 1, 1.0, 1.0).IsOk());
  for (std::size_t i = 0; i < std::size(cases); ++i)
    normals.cells[static_cast<Int>(i)] = cases[i].normal;
  Grid2D<Float> slopes;
  ASSERT_TRUE(slopes.Init(normals.width, 1, 1.0, 1.0).IsOk());
  ASSERT_TRUE(ComputeSlopeGrid(normals, slopes, Vector(0.0, 1.0, 0.0)).IsOk());
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_NEAR(slopes.cells[static_cast<Int>(i)], cases[i].expected, 1e-15) << i;

  Grid2D<Float> wrong;
  ASSERT_TRUE(wrong.Init(2, 2, 1.0, 1.0).IsOk());
  // A slope grid of another shape than the normals is refused with a text naming the mismatch.
  Result<void> refused = ComputeSlopeGrid(normals, wrong, Vector(0.0, 1.0, 0.0));
  ASSERT_TRUE(refused.IsError());
  EXPECT_EQ(refused.GetError().GetText(), "Slope grid and normals differ in size!");
}

TEST(FillSlopeGrid, GivesTheValuesOfNormalsThenSlopesBitForBit)
{
  // A fixed seed makes the heights, and any failure, repeat from run to run.
  std::mt19937 random(2024);
  std::uniform_real_distribution<Float> height(-50.0, 80.0);
  struct Case
  {
    Int w, h;
    Vector direction;
  };
  // The cases are a grid one cell wide, one a single row high, a tilted non-unit direction and a
  // zero direction.
  for (const Case& c : {Case{37, 23, Vector(0, 1, 0)}, Case{1, 9, Vector(0, 1, 0)}, Case{12, 1, Vector(0.3, 0.8, -0.2)},
                        Case{64, 64, Vector(0, 0, 0)}})
  {
    Grid2D<Float> heights;
    ASSERT_TRUE(heights.Init(c.w, c.h, 10.0, 7.0).IsOk());
    for (Float& v : heights.cells)
      v = height(random);
    Grid2D<Vector> normals;
    ASSERT_TRUE(heights.ComputeNormals(normals).IsOk());
    Grid2D<Float> reference;
    ASSERT_TRUE(reference.Init(normals.width, normals.height, normals.sizeX, normals.sizeY).IsOk());
    ASSERT_TRUE(ComputeSlopeGrid(normals, reference, c.direction).IsOk());
    Grid2D<Float> fused;
    // FillSlopeGrid shapes the default fused grid itself from the heights. It must give the same
    // shape and cell sizes, and bit for bit the cells of normals followed by ComputeSlopeGrid.
    ASSERT_TRUE(FillSlopeGrid(heights, fused, c.direction).IsOk());
    ASSERT_EQ(fused.width, reference.width);
    ASSERT_EQ(fused.height, reference.height);
    EXPECT_EQ(fused.sizeX, reference.sizeX);
    EXPECT_EQ(fused.sizeY, reference.sizeY);
    for (Int i = 0; i < reference.cellCount; ++i)
      ASSERT_TRUE(Same(fused.cells[i], reference.cells[i])) << c.w << " x " << c.h << ", cell " << i;
  }
}
} // namespace
