/*
 * Checks the grid blend bit for bit against Reference, a one-cell formula kept apart from the
 * engine. MakeInputs fills three 517 x 263 grids with random values and with planted values where
 * the formulas branch or divide. MakeJob copies a Params row into a BlendJob. The broad tests run
 * modes -1 to 15 over the four kParamSets rows, with wide vectors on and off, on the pool and on
 * one thread. Smaller tests pin hand-computed cells, the zero mask, the difference map written in
 * the same pass, the half-open cell range and the refusal of missing pointers.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/core/parallel.h"
#include "host/core/random.h"
#include "orogenix/blend.h"
#include "orogenix/grid2d.h"
#include "orogenix/ogx_simd.h"

namespace
{
// Planted at one destination cell and one layer cell, so every mode's comparison also covers a NaN
// input.
constexpr Float kNaN = std::numeric_limits<Float>::quiet_NaN();


// One row of blend settings, shared by Reference and MakeJob. destMin, range and inverseRange
// describe the destination's height span for modes 10 to 14. inverseRange is stored rather than
// computed, so a flat span can carry range 0 and inverseRange 0 without dividing.
struct Params
{
  Int32 mode;
  Float opacity;
  Float scale;
  Float offset;
  Bool useMask;
  Float destMin;
  Float range;
  Float inverseRange;
};

// One cell as the formula table has it, written independently of the engine: L is the scaled and
// offset layer value, a the opacity (times the mask), X the mode's target, and the cell becomes
// d + (X - d) * a. DIVIDE by an L of exactly 0 and unknown modes keep d.
Float Reference(Float d, Float layer, Float mask, const Params& p)
{
  const Float L = layer * p.scale + p.offset;
  const Float a = p.useMask ? p.opacity * mask : p.opacity;
  Float X = 0.0;
  switch (p.mode)
  {
    case 0: X = L; break;
    case 1: X = d + L; break;
    case 2: X = d - L; break;
    case 3: X = d * L; break;
    case 4:
      // The test is equality with 0.0, so -0.0 takes it as well. It returns before the opacity
      // step, so the cell keeps d at any opacity.
      if (L == 0.0)
        return d;
      X = d / L;
      break;
    case 5: X = std::min(d, L); break;
    case 6: X = std::max(d, L); break;
    case 7: X = std::abs(d - L); break;
    // Worked example (the PHOENIX hand case): d = 2 and L = 6 give 2 - 6 + 4 = 0.
    case 8: X = std::min(d, L) - std::max(d, L) + (d + L) / 2.0; break;
    // With the same d = 2 and L = 6 this gives 6 - 2 + 4 = 8, which is the PHOENIXINVERSE hand
    // case.
    case 9: X = std::max(d, L) - std::min(d, L) + (d + L) / 2.0; break;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    {
      // Normalises d to the destination span. With destMin 0 and inverseRange 1/16, d = 8 gives
      // exactly n = 0.5. A flat span (inverseRange 0) gives n = 0. A destMin above d gives n < 0.
      const Float n = (d - p.destMin) * p.inverseRange;
      Float r = 0.0;
      if (p.mode == 10)
      {
        // This branch switches on n, and n of exactly 0.5 takes the screen side. For example, n =
        // 0.5 and L = 0.25 give 1 - 2 * 0.75 * 0.5 = 0.25.
        if (n >= 0.5)
          r = 1.0 - 2.0 * (1.0 - L) * (1.0 - n);
        else
          r = 2.0 * n * L;
      }
      else if (p.mode == 11)
        r = 1.0 - std::abs(1.0 - n - L);
      else if (p.mode == 12)
        r = 1.0 - (1.0 - n) * (1.0 - L);
      else if (p.mode == 13)
      {
        // Unlike mode 10, this branch switches on L. A negative n, which the fourth parameter set
        // produces, makes std::sqrt return NaN on the light side.
        if (L >= 0.5)
          r = 2.0 * L * std::sqrt(n) - std::sqrt(n) + 2.0 * n * (1.0 - L);
        else
          r = n * n + 2.0 * n * L - 2.0 * n * n * L;
      }
      else
      {
        // The same two formulas as mode 10, but the branch is chosen by L rather than n. For
        // example, n = 0.25 and L = 0.75 give 1 - 2 * 0.25 * 0.75 = 0.625.
        if (L >= 0.5)
          r = 1.0 - 2.0 * (1.0 - L) * (1.0 - n);
        else
          r = 2.0 * n * L;
      }
      // Maps r back to heights. On a flat span (range 0) X is destMin. For example, SCREEN with
      // destMin 3, d = 5 and opacity 0.5 gives 5 + (3 - 5) * 0.5 = 4.
      X = r * p.range + p.destMin;
      break;
    }
    // Mode numbers outside 0 to 14 leave the cell as it was, as does the DIVIDE case above.
    default: return d;
  }
  // Worked example: d = 4, L = 8 and a = 0.5 * 0.5 give 4 + 4 * 0.25 = 5, which is the "NORMAL at
  // a quarter" case.
  return d + (X - d) * a;
}

// The job keeps the destMin pointer, not its value, so the caller's variable must outlive every
// use of the job. The difference field is left as BlendJob constructs it.
BlendJob MakeJob(Float* dst, const Float* layer, const Float* mask, const Float* destMin, const Params& p)
{
  BlendJob job;
  job.destination = dst;
  job.layer = layer;
  job.mask = mask;
  job.destinationMin = destMin;
  job.range = p.range;
  job.inverseRange = p.inverseRange;
  job.mode = p.mode;
  job.opacity = p.opacity;
  job.layerScale = p.scale;
  job.layerOffset = p.offset;
  job.useMask = p.useMask;
  return job;
}

// Grids large enough to run on the pool in many blocks (and not a whole number of blocks), with the
// values where the formulas branch or divide planted among random ones.
struct Inputs
{
  Grid2D<Float> destination;
  Grid2D<Float> layer;
  Grid2D<Float> mask;
};

// The ASSERTs return from this helper only, so callers run on with whatever was built. Every 89th
// destination cell is set to 8 (n = 0.5). Every 97th layer cell is 0 (DIVIDE's keep rule) and
// every 101st is 0.5 (the L branch of modes 13 and 14 under scale 1 and offset 0). Every 7th mask
// cell is 0 and every 11th is 1.
void MakeInputs(Inputs& in)
{
  constexpr Int w = 517, h = 263;
  ASSERT_TRUE(in.destination.Init(w, h, 1.0, 1.0).IsOk());
  ASSERT_TRUE(in.layer.Init(w, h, 1.0, 1.0).IsOk());
  ASSERT_TRUE(in.mask.Init(w, h, 1.0, 1.0).IsOk());
  LcgRandom rng;
  rng.Init(1234);
  for (Int i = 0; i < in.destination.cellCount; ++i)
  {
    // Heights in [0, 16]: a power-of-two range makes n = 0.5 exact for d = 8.
    in.destination.cells[i] = i % 89 == 0 ? 8.0 : rng.Get01() * 16.0;
    in.layer.cells[i] = i % 97 == 0 ? 0.0 : (i % 101 == 0 ? 0.5 : rng.Get11() * 1.5);
    in.mask.cells[i] = i % 7 == 0 ? 0.0 : (i % 11 == 0 ? 1.0 : rng.Get01());
  }
  // Cells 0 and 1 pin both ends of the [0, 16] span. Cell 0 had been planted with 8 and is
  // overwritten here.
  in.destination.cells[0] = 0.0;
  in.destination.cells[1] = 16.0;
  in.destination.cells[5000] = kNaN;
  in.layer.cells[7000] = kNaN;
  // The grid's own min and max are not used by the blend jobs below. Those jobs take destMin from
  // the parameter row.
  in.destination.RecomputeMinMax();
}

// Row 0 scales and offsets the layer without a mask. Row 1 keeps L equal to the layer, so planted
// 0 and 0.5 reach the formulas exactly. Row 2 is a flat span. Row 3 flips the layer and puts
// destMin at 4, above part of the [0, 16] heights.
const Params kParamSets[] = {
  // mode is filled in per run
  {0, 0.7, 1.5, -0.25, false, 0.0, 16.0, 1.0 / 16.0},
  {0, 1.0, 1.0, 0.0, true, 0.0, 16.0, 1.0 / 16.0},     // L exactly 0 and 0.5 where planted
  {0, 0.4, 1.0, 0.0, false, 3.0, 0.0, 0.0},            // a flat destination: range 0
  {0, 0.35, -2.0, 0.5, true, 4.0, 12.0, 1.0 / 12.0},   // minimum above some cells: n < 0 (NaN in SOFTLIGHT)
};
} // namespace

// Every mode, with and without mask, against the reference, cell for cell and bit for bit; the pool
// gives exactly what one thread gives, and the wide-vector loop exactly what the portable one gives.
TEST(BlendGrids, EveryModeMatchesTheFormulaTableExactly)
{
  Inputs in;
  MakeInputs(in);
  const Int count = in.destination.cellCount;
  // The destructor turns wide vectors back on even when a failed ASSERT leaves the test early.
  struct WideScope
  {
    ~WideScope() { OGX::SetWideVectorsAllowed(true); }
  } restore;
  for (Bool wide : {true, false})
  {
    OGX::SetWideVectorsAllowed(wide);
    for (const Params& base : kParamSets)
      for (Int32 mode = -1; mode <= 15; ++mode)
      {
        Params p = base;
        p.mode = mode;
        // A local copy whose address both jobs hold. It stays alive for the whole iteration.
        const Float destMin = p.destMin;

        // Each run blends into its own copy of the original grid, so the reference can read the
        // untouched destination cells.
        std::vector<Float> parallel(in.destination.cells.begin(), in.destination.cells.end());
        std::vector<Float> serial(parallel);
        const Float* layer = in.layer.cells.GetFirst();
        const Float* mask = in.mask.cells.GetFirst();
        const BlendJob jobP = MakeJob(parallel.data(), layer, mask, &destMin, p);
        ASSERT_TRUE(BlendGrids(0, count, jobP, 0, 16).IsOk());
        {
          // Forces the enclosed blend onto one thread, to compare with the pool run just above.
          SerialScope one;
          const BlendJob jobS = MakeJob(serial.data(), layer, mask, &destMin, p);
          ASSERT_TRUE(BlendGrids(0, count, jobS, 0, 16).IsOk());
        }
        for (Int i = 0; i < count; ++i)
        {
          // The mask cell is passed even when useMask is false, because Reference ignores it in
          // that case.
          const Float expected = Reference(in.destination.cells[i], in.layer.cells[i], in.mask.cells[i], p);
          ASSERT_TRUE(Same(parallel[static_cast<std::size_t>(i)], expected))
            << BlendModeToString(mode) << " mask " << p.useMask << " wide " << wide << " cell " << i << ": "
            << parallel[static_cast<std::size_t>(i)] << " vs " << expected;
          // Serial and pool results must agree bit for bit as well, not just each match the
          // reference.
          ASSERT_TRUE(Same(serial[static_cast<std::size_t>(i)], parallel[static_cast<std::size_t>(i)]))
            << BlendModeToString(mode) << " cell " << i;
        }
      }
  }
}

// With a difference map asked for, the blend writes the destination as without it, and every map cell
// is the DIFFERENCE blend at opacity 1, scale 1 and offset 0 of the layer into the destination as it was
// before (a filter's difference map), in every mode (the unknown ones too), masked or not.
TEST(BlendGrids, TheDifferenceMapMadeInTheBlendsPass)
{
  Inputs in;
  MakeInputs(in);
  const Int count = in.destination.cellCount;
  // With opacity 1, scale 1, offset 0 and no mask, Reference reduces to |d - layer| for every
  // cell.
  const Params differenceParams{static_cast<Int32>(BLENDMODE::DIFFERENCE), 1.0, 1.0, 0.0, false, 0.0, 0.0, 0.0};
  struct WideScope
  {
    ~WideScope() { OGX::SetWideVectorsAllowed(true); }
  } restore;
  for (Bool wide : {true, false})
  {
    OGX::SetWideVectorsAllowed(wide);
    // Only the two rows with a 16-high span are used, which is enough to cover the masked and
    // unmasked cases.
    for (const Params& base : {kParamSets[0], kParamSets[1]})
      for (Int32 mode = -1; mode <= 15; ++mode)
      {
        Params p = base;
        p.mode = mode;
        const Float destMin = p.destMin;
        std::vector<Float> plain(in.destination.cells.begin(), in.destination.cells.end());
        std::vector<Float> withMap(plain);
        // The -7 fill would show any map cell the blend failed to write.
        std::vector<Float> map(plain.size(), -7.0);
        const Float* layer = in.layer.cells.GetFirst();
        const Float* mask = in.mask.cells.GetFirst();
        // A plain run with no map, to compare against the run that also writes a map.
        ASSERT_TRUE(BlendGrids(0, count, MakeJob(plain.data(), layer, mask, &destMin, p)).IsOk());
        BlendJob job = MakeJob(withMap.data(), layer, mask, &destMin, p);
        job.difference = map.data();
        ASSERT_TRUE(BlendGrids(0, count, job).IsOk());
        for (Int i = 0; i < count; ++i)
        {
          const std::size_t k = static_cast<std::size_t>(i);
          ASSERT_TRUE(Same(withMap[k], plain[k])) << BlendModeToString(mode) << " wide " << wide << " cell " << i;
          // The map is compared with DIFFERENCE on the destination before blending. Mask 0 is
          // passed only because differenceParams does not use the mask.
          ASSERT_TRUE(Same(map[k], Reference(in.destination.cells[i], in.layer.cells[i], 0.0, differenceParams)))
            << BlendModeToString(mode) << " wide " << wide << " cell " << i;
        }
      }
  }
}

// BlendCell, the one-cell form, agrees with the same reference.
TEST(BlendGrids, BlendCellMatchesTheFormulaTable)
{
  Inputs in;
  MakeInputs(in);
  for (const Params& base : kParamSets)
    for (Int32 mode = -1; mode <= 15; ++mode)
    {
      Params p = base;
      p.mode = mode;
      const Float destMin = p.destMin;
      std::vector<Float> d(in.destination.cells.begin(), in.destination.cells.end());
      const BlendJob job = MakeJob(d.data(), in.layer.cells.GetFirst(), in.mask.cells.GetFirst(), &destMin, p);
      // Every 13th cell, blended in place. Each index is visited once, so the reference's
      // untouched destination still matches the cell's starting value.
      for (Int i = 0; i < in.destination.cellCount; i += 13)
      {
        BlendCell(job, i);
        ASSERT_TRUE(Same(d[static_cast<std::size_t>(i)],
                         Reference(in.destination.cells[i], in.layer.cells[i], in.mask.cells[i], p)))
          << BlendModeToString(mode) << " cell " << i;
      }
    }
}

// Hand-computed single cells for the behaviours the modes are known by.
TEST(BlendGrids, HandComputedCells)
{
  struct Case
  {
    const char* what;
    BLENDMODE mode;
    Float d, layer, mask;
    Bool useMask;
    Float opacity, scale, offset, destMin, range;
    Float expected;
  };
  // Each row gives mode, d, layer, mask, useMask, opacity, scale, offset, destMin, range and the
  // expected cell. For example, NORMAL gives 3 * 2 + 1 = 7 at opacity 1. "On a shifted range"
  // gives n = (3 - 2) / 4 = 0.25 on the dark side, 2 * 0.25 * 0.75 = 0.375, then 0.375 * 4 + 2 =
  // 3.5.
  const Case cases[] = {
    {"NORMAL copies the scaled, offset layer", BLENDMODE::NORMAL, 5, 3, 0, false, 1.0, 2.0, 1.0, 0, 1, 7.0},
    {"NORMAL at opacity 0 changes nothing", BLENDMODE::NORMAL, 5, 3, 0, false, 0.0, 2.0, 1.0, 0, 1, 5.0},
    {"NORMAL at a quarter", BLENDMODE::NORMAL, 4, 8, 0.5, true, 0.5, 1.0, 0.0, 0, 1, 5.0},
    {"ADD", BLENDMODE::ADD, 3, 4, 0, false, 1.0, 1.0, 0.0, 0, 1, 7.0},
    {"SUBTRACT", BLENDMODE::SUBTRACT, 3, 4, 0, false, 1.0, 1.0, 0.0, 0, 1, -1.0},
    {"MULTIPLY", BLENDMODE::MULTIPLY, 3, 4, 0, false, 1.0, 1.0, 0.0, 0, 1, 12.0},
    {"DIVIDE", BLENDMODE::DIVIDE, 6, 3, 0, false, 1.0, 1.0, 0.0, 0, 1, 2.0},
    {"DIVIDE by 0 keeps the cell", BLENDMODE::DIVIDE, 5, 0, 0, false, 1.0, 1.0, 0.0, 0, 1, 5.0},
    {"DIVIDE by 0 keeps it at any opacity", BLENDMODE::DIVIDE, 5, 0, 0, false, 0.5, 1.0, 0.0, 0, 1, 5.0},
    {"DIVIDE by -0 keeps the cell", BLENDMODE::DIVIDE, 5, -0.0, 0, false, 1.0, 1.0, 0.0, 0, 1, 5.0},
    {"DIVIDE by an offset layer of 0", BLENDMODE::DIVIDE, 5, 2, 0, false, 1.0, 1.0, -2.0, 0, 1, 5.0},
    {"LOWEST", BLENDMODE::LOWEST, 2, -1, 0, false, 1.0, 1.0, 0.0, 0, 1, -1.0},
    {"HIGHEST", BLENDMODE::HIGHEST, 2, -1, 0, false, 1.0, 1.0, 0.0, 0, 1, 2.0},
    {"DIFFERENCE", BLENDMODE::DIFFERENCE, 2, 7, 0, false, 1.0, 1.0, 0.0, 0, 1, 5.0},
    {"DIFFERENCE the other way", BLENDMODE::DIFFERENCE, 7, 2, 0, false, 1.0, 1.0, 0.0, 0, 1, 5.0},
    {"PHOENIX 2 and 6", BLENDMODE::PHOENIX, 2, 6, 0, false, 1.0, 1.0, 0.0, 0, 1, 0.0},
    {"PHOENIXINVERSE 2 and 6", BLENDMODE::PHOENIXINVERSE, 2, 6, 0, false, 1.0, 1.0, 0.0, 0, 1, 8.0},
    {"OVERLAY at n = 0.5 takes the screen side", BLENDMODE::OVERLAY, 0.5, 0.25, 0, false, 1.0, 1.0, 0.0, 0, 1, 0.25},
    {"OVERLAY dark side", BLENDMODE::OVERLAY, 0.25, 0.75, 0, false, 1.0, 1.0, 0.0, 0, 1, 0.375},
    {"OVERLAY light side", BLENDMODE::OVERLAY, 0.75, 0.25, 0, false, 1.0, 1.0, 0.0, 0, 1, 0.625},
    {"OVERLAY on a shifted range", BLENDMODE::OVERLAY, 3.0, 0.75, 0, false, 1.0, 1.0, 0.0, 2, 4, 3.5},
    {"NEGATION", BLENDMODE::NEGATION, 0.25, 0.5, 0, false, 1.0, 1.0, 0.0, 0, 1, 0.75},
    {"SCREEN", BLENDMODE::SCREEN, 0.5, 0.5, 0, false, 1.0, 1.0, 0.0, 0, 1, 0.75},
    {"SCREEN on a flat destination", BLENDMODE::SCREEN, 5, 0.4, 0, false, 0.5, 1.0, 0.0, 3, 0, 4.0},
    {"SOFTLIGHT light side", BLENDMODE::SOFTLIGHT, 0.25, 0.75, 0, false, 1.0, 1.0, 0.0, 0, 1, 0.375},
    {"SOFTLIGHT dark side", BLENDMODE::SOFTLIGHT, 0.25, 0.25, 0, false, 1.0, 1.0, 0.0, 0, 1, 0.15625},
    {"HARDLIGHT light side", BLENDMODE::HARDLIGHT, 0.25, 0.75, 0, false, 1.0, 1.0, 0.0, 0, 1, 0.625},
    {"HARDLIGHT dark side", BLENDMODE::HARDLIGHT, 0.25, 0.25, 0, false, 1.0, 1.0, 0.0, 0, 1, 0.125},
    {"unknown mode 15", BLENDMODE::_BLENDMODE_COUNT, 5, 3, 0, false, 1.0, 1.0, 0.0, 0, 1, 5.0},
    {"unknown mode -1", static_cast<BLENDMODE>(-1), 5, 3, 0, false, 1.0, 1.0, 0.0, 0, 1, 5.0},
  };
  for (const Case& c : cases)
  {
    Float d = c.d;
    // The pointers point at single values inside the case, so a range of one cell is enough.
    // inverseRange is 1 / range, or 0 on a flat span.
    const BlendJob job = MakeJob(&d, &c.layer, &c.mask, &c.destMin,
                                 Params{static_cast<Int32>(c.mode), c.opacity, c.scale, c.offset, c.useMask, c.destMin,
                                        c.range, c.range != 0.0 ? 1.0 / c.range : 0.0});
    ASSERT_TRUE(BlendGrids(0, 1, job).IsOk());
    // Exact equality holds because every case is built from dyadic fractions that doubles hold
    // without rounding.
    EXPECT_EQ(d, c.expected) << c.what;
  }
}

// A mask cell of 0 leaves its destination cell as it was, whatever the mode.
TEST(BlendGrids, ZeroMaskKeepsEveryMode)
{
  // Runs modes 0 up to the count, leaving out the unknown ones, because those keep the cell
  // anyway.
  for (Int32 mode = 0; mode < static_cast<Int32>(BLENDMODE::_BLENDMODE_COUNT); ++mode)
  {
    std::vector<Float> d = {3.0, 1.0, 2.5};
    const std::vector<Float> layer = {2.0, 0.0, 7.0};
    const std::vector<Float> mask = {0.0, 0.0, 0.0};
    const Float destMin = 0.0;
    // With useMask set and every mask cell 0, the opacity becomes 0. The layer includes a 0 so
    // that DIVIDE's own keep rule is also hit.
    const BlendJob job =
      MakeJob(d.data(), layer.data(), mask.data(), &destMin, Params{mode, 1.0, 1.0, 0.0, true, 0.0, 4.0, 0.25});
    ASSERT_TRUE(BlendGrids(0, 3, job).IsOk());
    EXPECT_EQ(d, (std::vector<Float>{3.0, 1.0, 2.5})) << BlendModeToString(mode);
  }
}

// DIFFERENCE at opacity 1, scale 1 and offset 0 is the absolute difference of the grids (the filter
// difference map).
TEST(BlendGrids, DifferenceMapIsTheAbsoluteDifference)
{
  Inputs in;
  MakeInputs(in);
  std::vector<Float> d(in.destination.cells.begin(), in.destination.cells.end());
  // Null mask and destMin are accepted here because useMask is false and DIFFERENCE is not one of
  // the modes that need the minimum. The refusal test below rejects null only in those two
  // situations.
  const BlendJob job = MakeJob(d.data(), in.layer.cells.GetFirst(), nullptr, nullptr,
                               Params{static_cast<Int32>(BLENDMODE::DIFFERENCE), 1.0, 1.0, 0.0, false, 0, 0, 0});
  ASSERT_TRUE(BlendGrids(0, in.destination.cellCount, job).IsOk());
  for (Int i = 0; i < in.destination.cellCount; ++i)
    ASSERT_TRUE(Same(d[static_cast<std::size_t>(i)], std::fabs(in.destination.cells[i] - in.layer.cells[i]))) << i;
}

// Blending [3, 2050) with ADD turns 1 into 3 only inside that half-open range. Cells 0 to 2 and
// 2050 onward keep 1.
TEST(BlendGrids, OnlyTheGivenRangeIsWritten)
{
  std::vector<Float> d(3000, 1.0);
  const std::vector<Float> layer(3000, 2.0);
  const BlendJob job = MakeJob(d.data(), layer.data(), nullptr, nullptr,
                               Params{static_cast<Int32>(BLENDMODE::ADD), 1.0, 1.0, 0.0, false, 0, 0, 0});
  ASSERT_TRUE(BlendGrids(3, 2050, job).IsOk());
  for (Int i = 0; i < 3000; ++i)
    ASSERT_EQ(d[static_cast<std::size_t>(i)], (i >= 3 && i < 2050) ? 3.0 : 1.0) << i;
  // An empty or reversed range runs nothing.
  ASSERT_TRUE(BlendGrids(10, 10, job).IsOk());
  ASSERT_TRUE(BlendGrids(10, 5, job).IsOk());
  // Cell 10 still holding 3, not 5, shows that neither the empty range nor the reversed range
  // blended it again.
  EXPECT_EQ(d[10], 3.0);
}

// Each case leaves out one pointer that the job needs. The error kind must be NULLPTR, and d still
// being 1 shows that no cell was written first.
TEST(BlendGrids, MissingCellsAreRefused)
{
  Float d = 1.0;
  const Float layer = 2.0;
  const Float destMin = 0.0;
  struct Case
  {
    const char* what;
    Float* dst;
    const Float* layer;
    const Float* mask;
    const Float* destMin;
    Bool useMask;
    BLENDMODE mode;
  };
  const Case cases[] = {
    {"no destination", nullptr, &layer, nullptr, &destMin, false, BLENDMODE::ADD},
    {"no layer", &d, nullptr, nullptr, &destMin, false, BLENDMODE::ADD},
    {"mask flag without mask", &d, &layer, nullptr, &destMin, true, BLENDMODE::ADD},
    {"normalised mode without minimum", &d, &layer, nullptr, nullptr, false, BLENDMODE::OVERLAY},
  };
  for (const Case& c : cases)
  {
    // A default-constructed job with only the pointers, mask flag and mode set, so each case
    // differs from a working job in one pointer.
    BlendJob job;
    job.destination = c.dst;
    job.layer = c.layer;
    job.mask = c.mask;
    job.destinationMin = c.destMin;
    job.useMask = c.useMask;
    job.mode = static_cast<Int32>(c.mode);
    const Result<void> res = BlendGrids(0, 1, job);
    ASSERT_TRUE(res.IsError()) << c.what;
    EXPECT_EQ(res.GetError().GetKind(), ERRORKIND::NULLPTR) << c.what;
  }
  EXPECT_EQ(d, 1.0);
}
