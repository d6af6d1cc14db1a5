#include "orogenix/erosion_thermal.h"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>

#include "host/core/log.h"
#include "host/scene/resource.h"
#include "orogenix/ogx_parallel.h"

namespace
{
constexpr Int32 IDS_THERMAL_STATUS = 10083;
constexpr const char* THERMAL_LOOP_NAME = "Thermal Weathering";
// Deliberately a bit mask: the run looks for a break before iterations 2, 3, 6, 7, 10, 11, ...
constexpr Int THERMAL_BREAKMASK = 2;

constexpr Int32 MODE_STEEPEST_EIGHT = 1;
constexpr Int32 MODE_DISTRIBUTED_EIGHT = 3;
constexpr Int32 MODE_DISTRIBUTED_FOUR = 4;

constexpr Float SMOOTH_WEIGHT = 0.2;

struct Offset
{
  Int dx;
  Int dy;
};
// The neighbour orders the transfers walk (and that decide ties and the order of a cell's removals).
constexpr Offset FOUR_NEIGHBOURS[] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
constexpr Offset EIGHT_NEIGHBOURS[] = {{0, -1}, {1, -1}, {-1, -1}, {0, 1}, {1, 1}, {-1, 1}, {-1, 0}, {1, 0}};

// A neighbour's position in the 3 x 3 block around a cell, row-major; the centre (4) is the cell itself.
constexpr UChar BlockCode(Int dx, Int dy)
{
  return static_cast<UChar>((dy + 1) * 3 + (dx + 1));
}
constexpr UChar NO_TARGET = 0xFF;

// The rows of one of an iteration's arrays that a pass reads or writes: a whole grid's (first 0, count
// its height), or a ring of `count` rows that holds row y at (y - first) mod count, which a band of rows
// fills and reads again while the rows are still in the processor's near caches.
template <typename T>
struct RowStore
{
  T* base = nullptr;
  Int width = 0;
  Int first = 0;
  Int count = 1;

  T* Row(Int y) const { return base + ((y - first) % count) * width; }
};

template <typename T>
RowStore<T> WholeGrid(T* cells, Int width, Int height)
{
  return RowStore<T>{cells, width, 0, std::max<Int>(height, 1)};
}

// What the passes of one iteration read and write.
struct TransferPass
{
  RowStore<const Float> heights;
  RowStore<Float> target;
  Int width = 0;
  Int height = 0;
  Float talus = 0.0;
  Float removal = 0.0;
  Float deposit = 0.0;
  RowStore<UChar> lowest;
  RowStore<Float> spread;
  RowStore<Float> inverse;

  Bool Inside(Int x, Int y) const { return x >= 0 && x < width && y >= 0 && y < height; }
};

// The rows above, at and below row y of a store; the outer ones are clamped to the grid, so they are
// only read where the neighbour exists (or where a clamped neighbour is meant).
template <typename T>
struct Rows
{
  T* up;
  T* row;
  T* down;

  Rows(const RowStore<T>& store, Int height, Int y)
    : up(store.Row(std::max<Int>(y - 1, 0))), row(store.Row(y)), down(store.Row(std::min<Int>(y + 1, height - 1)))
  {
  }
  T* operator[](Int dy) const { return dy < 0 ? up : (dy > 0 ? down : row); }
};
template <Bool EIGHT>
constexpr auto& Neighbours()
{
  if constexpr (EIGHT)
    return EIGHT_NEIGHBOURS;
  else
    return FOUR_NEIGHBOURS;
}

// The block offsets a neighbourhood covers, row-major: diagonals only with eight neighbours.
template <Bool EIGHT>
constexpr Bool InBlock(Int dx, Int dy)
{
  return EIGHT || dx == 0 || dy == 0;
}

template <Int V>
using Constant = std::integral_constant<Int, V>;

// Calls f(dx, dy) for the neighbours in their order, and for the positions of the 3 x 3 block in
// row-major order, each offset a compile-time constant: the kernels come out as straight-line code
// that the compiler can vectorise over the cells of a row.
template <Bool EIGHT, typename F, std::size_t... I>
[[gnu::always_inline]] inline void ForNeighboursImpl(F& f, std::index_sequence<I...>)
{
  (f(Constant<Neighbours<EIGHT>()[I].dx>{}, Constant<Neighbours<EIGHT>()[I].dy>{}), ...);
}
template <Bool EIGHT, typename F>
[[gnu::always_inline]] inline void ForNeighbours(F&& f)
{
  ForNeighboursImpl<EIGHT>(f, std::make_index_sequence<std::size(Neighbours<EIGHT>())>{});
}
template <typename F, std::size_t... I>
[[gnu::always_inline]] inline void ForBlockImpl(F& f, std::index_sequence<I...>)
{
  (f(Constant<Int(I % 3) - 1>{}, Constant<Int(I / 3) - 1>{}), ...);
}
template <typename F>
[[gnu::always_inline]] inline void ForBlock(F&& f)
{
  ForBlockImpl(f, std::make_index_sequence<9>{});
}

// f(dx, dy) for the neighbours of cell (x, y) in their order, skipping those outside the grid (which only
// the CHECKED form, for cells on the outer ring, has to look for).
template <Bool EIGHT, Bool CHECKED, typename F>
[[gnu::always_inline]] inline void ForNeighboursInside(const TransferPass& p, Int x, Int y, F&& f)
{
  ForNeighbours<EIGHT>([&](auto dx, auto dy) __attribute__((always_inline)) {
    if constexpr (CHECKED)
      if (!p.Inside(x + dx, y + dy))
        return;
    f(dx, dy);
  });
}

// The 3 x 3 block of cell (x, y) in row-major order: neighbour(dx, dy) for each neighbour inside the
// grid, self() at the centre.
template <Bool EIGHT, Bool CHECKED, typename F, typename Self>
[[gnu::always_inline]] inline void ForBlockInside(const TransferPass& p, Int x, Int y, F&& neighbour, Self&& self)
{
  ForBlock([&](auto dx, auto dy) __attribute__((always_inline)) {
    if constexpr (dx == 0 && dy == 0)
      self();
    else if constexpr (InBlock<EIGHT>(dx, dy))
    {
      if constexpr (CHECKED)
        if (!p.Inside(x + dx, y + dy))
          return;
      neighbour(dx, dy);
    }
  });
}

// Runs cell(x) over a row whose cells only the first and last columns have to check: the bounds-checked
// form there, the plain one (which the compiler vectorises) between them.
template <typename Cell>
[[gnu::always_inline]] inline void ForColumnCells(Int width, Cell& cell)
{
  if (width < 3)
  {
    for (Int x = 0; x < width; ++x)
      cell.template operator()<true>(x);
    return;
  }
  cell.template operator()<true>(0);
  for (Int x = 1; x < width - 1; ++x)
    cell.template operator()<false>(x);
  cell.template operator()<true>(width - 1);
}

// Runs cell(x) over row y: on the first and last rows every neighbour above or below can lie outside the
// grid, so every cell is checked there.
template <typename Cell>
[[gnu::always_inline]] inline void ForRowCells(Int y, Int width, Int height, Cell& cell)
{
  if (y == 0 || y == height - 1)
  {
    for (Int x = 0; x < width; ++x)
      cell.template operator()<true>(x);
    return;
  }
  ForColumnCells(width, cell);
}

// The kernels below add and subtract through selects of computed values rather than branches (whether a
// difference exceeds the talus is as good as random on rough ground), which the compiler turns into
// vector code for the interior. Adding -0.0 and subtracting +0.0 leave every value as it is, the sign of
// a zero included, so selecting them is the same as skipping the step.
constexpr Float ADD_NOTHING = -0.0;
constexpr Float SUBTRACT_NOTHING = 0.0;

// Steepest, first step, row y: where each cell sends its material.
template <Bool EIGHT>
[[gnu::always_inline]] inline void RecordLowestRow(const TransferPass& p, Int y)
{
  const Rows<const Float> h(p.heights, p.height, y);
  UChar* lowest = p.lowest.Row(y);
  const Float talus = p.talus;
  auto cell = [&, y]<Bool CHECKED>(Int x) __attribute__((always_inline)) {
    Bool found = false;
    Int code = NO_TARGET;
    Float lowestHeight = 0.0;
    ForNeighboursInside<EIGHT, CHECKED>(p, x, y, [&](auto dx, auto dy) __attribute__((always_inline)) {
      const Float hn = h[dy][x + dx];
      // Strictly lower only: among equals the earlier neighbour keeps the material.
      const Bool lower = !found || hn < lowestHeight;
      lowestHeight = lower ? hn : lowestHeight;
      code = lower ? BlockCode(dx, dy) : code;
      found = true;
    });
    lowest[x] = static_cast<UChar>(found && h.row[x] - lowestHeight > talus ? code : Int(NO_TARGET));
  };
  ForRowCells(y, p.width, p.height, cell);
}

// Steepest, second step, row y: every target cell from its own removal and the deposits of the
// neighbours that chose it, in row-major order of the block. The differences are recomputed from the
// same operands the first step used, so they are the same values.
template <Bool EIGHT>
[[gnu::always_inline]] inline void GatherSteepestRow(const TransferPass& p, Int y)
{
  const Rows<const Float> h(p.heights, p.height, y);
  const Rows<UChar> lowest(p.lowest, p.height, y);
  Float* target = p.target.Row(y);
  const Float removal = p.removal;
  const Float deposit = p.deposit;
  auto cell = [&, y]<Bool CHECKED>(Int x) __attribute__((always_inline)) {
    const Float centre = h.row[x];
    Float t = centre;
    ForBlockInside<EIGHT, CHECKED>(
      p, x, y,
      [&](auto dx, auto dy) __attribute__((always_inline)) {
        const Float a = (h[dy][x + dx] - centre) * removal;
        const Float received = a * deposit;
        t += lowest[dy][x + dx] == BlockCode(-dx, -dy) ? received : ADD_NOTHING;
      },
      [&]() __attribute__((always_inline)) {
        // The height of the neighbour the cell chose, picked without indexing by the choice.
        const Int code = lowest.row[x];
        Float chosen = centre;
        ForNeighboursInside<EIGHT, CHECKED>(p, x, y, [&](auto dx, auto dy) __attribute__((always_inline)) {
          chosen = code == BlockCode(dx, dy) ? h[dy][x + dx] : chosen;
        });
        const Float a = (centre - chosen) * removal;
        t -= code != NO_TARGET ? a : SUBTRACT_NOTHING;
      });
    target[x] = t;
  };
  ForRowCells(y, p.width, p.height, cell);
}

// Distributed, first step, row y: the two factors of each cell's amounts.
template <Bool EIGHT>
[[gnu::always_inline]] inline void RecordSpreadRow(const TransferPass& p, Int y)
{
  const Rows<const Float> h(p.heights, p.height, y);
  Float* spread = p.spread.Row(y);
  Float* inverse = p.inverse.Row(y);
  const Float talus = p.talus;
  auto cell = [&, y]<Bool CHECKED>(Int x) __attribute__((always_inline)) {
    const Float centre = h.row[x];
    Float sum = 0.0;
    Float dmax = 0.0;
    ForNeighboursInside<EIGHT, CHECKED>(p, x, y, [&](auto dx, auto dy) __attribute__((always_inline)) {
      const Float d = centre - h[dy][x + dx];
      // A difference that does not move counts as +0.0: the sum starts at +0.0 and so never holds -0.0,
      // which adding +0.0 leaves as it is, and dmax starts at 0 and never falls below it.
      const Float moving = d > talus ? d : 0.0;
      sum += moving;
      dmax = moving > dmax ? moving : dmax;
    });
    spread[x] = dmax - talus;
    const Float reciprocal = 1.0 / sum;
    inverse[x] = sum == 0.0 ? 0.0 : reciprocal;
  };
  ForRowCells(y, p.width, p.height, cell);
}

// Distributed, second step, row y: the cell's own removals in its neighbour order at the centre of the
// block, each neighbour's deposit at its place in the block.
template <Bool EIGHT>
[[gnu::always_inline]] inline void GatherSpreadRow(const TransferPass& p, Int y)
{
  const Rows<const Float> h(p.heights, p.height, y);
  const Rows<Float> spread(p.spread, p.height, y);
  const Rows<Float> inverse(p.inverse, p.height, y);
  Float* target = p.target.Row(y);
  const Float talus = p.talus;
  const Float removal = p.removal;
  const Float deposit = p.deposit;
  auto cell = [&, y]<Bool CHECKED>(Int x) __attribute__((always_inline)) {
    const Float centre = h.row[x];
    Float t = centre;
    ForBlockInside<EIGHT, CHECKED>(
      p, x, y,
      [&](auto dx, auto dy) __attribute__((always_inline)) {
        const Float d = h[dy][x + dx] - centre;
        const Float received = spread[dy][x + dx] * d * inverse[dy][x + dx] * deposit;
        t += d > talus ? received : ADD_NOTHING;
      },
      [&]() __attribute__((always_inline)) {
        const Float ownSpread = spread.row[x];
        const Float ownInverse = inverse.row[x];
        ForNeighboursInside<EIGHT, CHECKED>(p, x, y, [&](auto dx, auto dy) __attribute__((always_inline)) {
          const Float d = centre - h[dy][x + dx];
          const Float removed = ownSpread * d * ownInverse * removal;
          t -= d > talus ? removed : SUBTRACT_NOTHING;
        });
      });
    target[x] = t;
  };
  ForRowCells(y, p.width, p.height, cell);
}

// The smoothing of row y: the mean of each cell and its four neighbours, summed left, itself, right,
// down, up; the clamped rows stand for the missing ones above and below.
[[gnu::always_inline]] inline void SmoothRow(const RowStore<const Float>& heights, Int height, Int y, Float* out)
{
  const Rows<const Float> t(heights, height, y);
  const Int width = heights.width;
  auto cell = [&]<Bool CHECKED>(Int x) __attribute__((always_inline)) {
    const Float left = CHECKED ? t.row[std::max<Int>(x - 1, 0)] : t.row[x - 1];
    const Float right = CHECKED ? t.row[std::min<Int>(x + 1, width - 1)] : t.row[x + 1];
    out[x] = (left + t.row[x] + right + t.down[x] + t.up[x]) * SMOOTH_WEIGHT;
  };
  // Only the first and last columns clamp.
  ForColumnCells(width, cell);
}

#ifdef OGX_AVX2_DISPATCH
template <typename Body>
__attribute__((target("avx512f"))) void RunAvx512Vectors(Body& body)
{
  body();
}

Bool HasAvx512()
{
  static const Bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return has;
}
#endif

// body() as the widest vector loop the processor allows: eight lanes with AVX-512, else as
// OGX::RunVectorLoop chooses. Every operation is the same IEEE operation in every copy (this unit is
// built without contracting multiplications and additions into fused ones), so the values are the same.
template <typename Body>
inline void RunThermalVectors(Body&& body)
{
#ifdef OGX_AVX2_DISPATCH
  if (OGX::UseAvx2() && HasAvx512())
  {
    RunAvx512Vectors(body);
    return;
  }
#endif
  OGX::RunVectorLoop(body);
}

// Runs rowBody(y) for every row on all threads, each row as the wide vector loop where the processor
// has it (the passes have no break test of their own).
template <typename RowBody>
Result<void> ForRows(Int height, RowBody&& rowBody)
{
  return ParallelFor(
    0, height, [&](Int y) { RunThermalVectors([&]() __attribute__((always_inline)) { rowBody(y); }); },
    OGX::LOOP_ALLTHREADS, OGX::LOOP_GRANULARITY);
}

// target gets grid's shape. Every pass writes all cells of its output, so the cells are neither cleared
// nor, when the shape is already right, reallocated.
Result<void> ShapeTarget(const Grid2D<Float>& grid, Grid2D<Float>& target)
{
  // A pass reads its whole input while it writes its output.
  if (&grid == &target)
    return IllegalArgumentError("Cannot erode a grid into itself!");
  if (target.width != grid.width || target.height != grid.height || target.cellCount != grid.cellCount)
    return target.InitLikeForOverwrite(grid);
  return OK;
}

template <typename T>
Result<void> ShapeRecords(BaseArray<T>& records, Int count)
{
  if (records.GetCount() == count)
    return OK;
  records.Reset();
  return records.ResizeDefault(count);
}

TransferPass MakePass(const Float* heights, Float* target, Int width, Int height, const ThermalSettings& settings)
{
  TransferPass p;
  p.heights = WholeGrid(heights, width, height);
  p.target = WholeGrid(target, width, height);
  p.width = width;
  p.height = height;
  p.talus = settings.talus;
  p.removal = settings.removal;
  p.deposit = settings.deposit;
  return p;
}

// ---------------------------------------------------------------------------------------------------
// One iteration in bands of rows. The two steps of a transfer (and the smoothing after a distributed one)
// run row after row inside a band, each row as soon as the rows it reads are done, through rings of three
// rows that stay in the processor's near caches: the records and the unsmoothed heights never make a
// grid-sized array and never travel to memory and back, and an iteration is one pass over the grid. A
// band also does the few rows beyond its edges that its own rows read (the records one row further out,
// and with smoothing the unsmoothed heights one row out and their records two), each worked out from the
// same operands as in the band that owns it, so every value is the one the whole-grid passes give.

constexpr Int RING_ROWS = 3;
// Bands per thread of the pool, so that the threads even out, and the fewest rows a band has, so that its
// extra rows stay a small part of it.
constexpr Int BANDS_PER_THREAD = 4;
constexpr Int MIN_BAND_ROWS = 16;

// Steepest transfer of rows [y0, y1) from p's heights into its target.
template <Bool EIGHT>
[[gnu::always_inline]] inline void SteepestBand(TransferPass p, UChar* lowestRing, Int y0, Int y1)
{
  const Int last = p.height - 1;
  Int recorded = std::max<Int>(y0 - 1, 0);
  p.lowest = RowStore<UChar>{lowestRing, p.width, recorded, RING_ROWS};
  for (Int y = y0; y < y1; ++y)
  {
    for (const Int needed = std::min(y + 1, last); recorded <= needed; ++recorded)
      RecordLowestRow<EIGHT>(p, recorded);
    GatherSteepestRow<EIGHT>(p, y);
  }
}

// Distributed transfer of rows [y0, y1) from p's heights into its target, or (SMOOTH) into a ring of
// unsmoothed rows that the smoothing reads into the target.
template <Bool EIGHT, Bool SMOOTH>
[[gnu::always_inline]] inline void DistributedBand(TransferPass p, Float* ring, Int y0, Int y1)
{
  const Int last = p.height - 1;
  const Int width = p.width;
  const Int g0 = SMOOTH ? std::max<Int>(y0 - 1, 0) : y0;
  const Int g1 = SMOOTH ? std::min(y1 + 1, p.height) : y1;
  Int recorded = std::max<Int>(g0 - 1, 0);
  p.spread = RowStore<Float>{ring, width, recorded, RING_ROWS};
  p.inverse = RowStore<Float>{ring + RING_ROWS * width, width, recorded, RING_ROWS};
  const RowStore<Float> output = p.target;
  if constexpr (SMOOTH)
    p.target = RowStore<Float>{ring + 2 * RING_ROWS * width, width, g0, RING_ROWS};
  const RowStore<const Float> unsmoothed{p.target.base, width, g0, RING_ROWS};
  Int smoothed = y0;
  for (Int y = g0; y < g1; ++y)
  {
    for (const Int needed = std::min(y + 1, last); recorded <= needed; ++recorded)
      RecordSpreadRow<EIGHT>(p, recorded);
    GatherSpreadRow<EIGHT>(p, y);
    if constexpr (SMOOTH)
      for (; smoothed < y1 && std::min(smoothed + 1, last) <= y; ++smoothed)
        SmoothRow(unsmoothed, p.height, smoothed, output.Row(smoothed));
  }
}

// One iteration from heights into target (two distinct arrays of the grid's cells), in bands.
Result<void> RunBandedIteration(const Float* heights, Float* target, Int width, Int height,
                                const ThermalSettings& settings, Bool distributed, Bool eight,
                                ThermalWorkspace& workspace)
{
  const Int threads = std::max<Int>(GetCurrentThreadCount(), 1);
  const Int bandRows = std::max<Int>(MIN_BAND_ROWS, (height + BANDS_PER_THREAD * threads - 1) /
                                                      (BANDS_PER_THREAD * threads));
  const Int bands = (height + bandRows - 1) / bandRows;
  const Bool smooth = distributed && settings.smooth;
  // One set of rings per thread of the pool, each band using its thread's.
  if (distributed)
    HOST_TRY(ShapeRecords(workspace.rings, threads * 3 * RING_ROWS * width));
  else
    HOST_TRY(ShapeRecords(workspace.lowestRings, threads * RING_ROWS * width));
  const TransferPass pass = MakePass(heights, target, width, height, settings);
  Float* rings = workspace.rings.GetFirst();
  UChar* lowestRings = workspace.lowestRings.GetFirst();
  auto band = [&](Int b) {
    const Int y0 = b * bandRows;
    const Int y1 = std::min(y0 + bandRows, height);
    const Int thread = GetCurrentThreadIndex();
    RunThermalVectors([&]() __attribute__((always_inline)) {
      if (distributed)
      {
        Float* ring = rings + thread * 3 * RING_ROWS * width;
        if (smooth)
          eight ? DistributedBand<true, true>(pass, ring, y0, y1) : DistributedBand<false, true>(pass, ring, y0, y1);
        else
          eight ? DistributedBand<true, false>(pass, ring, y0, y1) : DistributedBand<false, false>(pass, ring, y0, y1);
      }
      else
      {
        UChar* ring = lowestRings + thread * RING_ROWS * width;
        eight ? SteepestBand<true>(pass, ring, y0, y1) : SteepestBand<false>(pass, ring, y0, y1);
      }
    });
  };
  // Bands are taken one at a time: each is a large piece of work, and threads that finish early take
  // the bands that are left.
  return ParallelFor(0, bands, band, OGX::LOOP_ALLTHREADS, 1);
}
} // namespace

Result<void> ThermalTransferB(const Grid2D<Float>& grid, Grid2D<Float>& target, const ThermalSettings& settings,
                              Bool eight, ThermalOutflow& outflow)
{
  HOST_TRY(ShapeTarget(grid, target));
  HOST_TRY(ShapeRecords(outflow.lowest, grid.cellCount));
  TransferPass p = MakePass(grid.cells.GetFirst(), target.cells.GetFirst(), grid.width, grid.height, settings);
  p.lowest = WholeGrid(outflow.lowest.GetFirst(), grid.width, grid.height);
  if (eight)
  {
    HOST_TRY(ForRows(grid.height, [&](Int y) __attribute__((always_inline)) { RecordLowestRow<true>(p, y); }));
    return ForRows(grid.height, [&](Int y) __attribute__((always_inline)) { GatherSteepestRow<true>(p, y); });
  }
  HOST_TRY(ForRows(grid.height, [&](Int y) __attribute__((always_inline)) { RecordLowestRow<false>(p, y); }));
  return ForRows(grid.height, [&](Int y) __attribute__((always_inline)) { GatherSteepestRow<false>(p, y); });
}

Result<void> ThermalTransferA(const Grid2D<Float>& grid, Grid2D<Float>& target, const ThermalSettings& settings,
                              Bool eight, ThermalOutflow& outflow)
{
  HOST_TRY(ShapeTarget(grid, target));
  HOST_TRY(ShapeRecords(outflow.spread, grid.cellCount));
  HOST_TRY(ShapeRecords(outflow.inverse, grid.cellCount));
  TransferPass p = MakePass(grid.cells.GetFirst(), target.cells.GetFirst(), grid.width, grid.height, settings);
  p.spread = WholeGrid(outflow.spread.GetFirst(), grid.width, grid.height);
  p.inverse = WholeGrid(outflow.inverse.GetFirst(), grid.width, grid.height);
  if (eight)
  {
    HOST_TRY(ForRows(grid.height, [&](Int y) __attribute__((always_inline)) { RecordSpreadRow<true>(p, y); }));
    return ForRows(grid.height, [&](Int y) __attribute__((always_inline)) { GatherSpreadRow<true>(p, y); });
  }
  HOST_TRY(ForRows(grid.height, [&](Int y) __attribute__((always_inline)) { RecordSpreadRow<false>(p, y); }));
  return ForRows(grid.height, [&](Int y) __attribute__((always_inline)) { GatherSpreadRow<false>(p, y); });
}

Result<void> SmoothHeightsFivePoint(const Grid2D<Float>& heights, Grid2D<Float>& smoothed)
{
  if (&smoothed == &heights)
    return IllegalArgumentError("Cannot erode a grid into itself!");
  if (smoothed.width != heights.width || smoothed.height != heights.height ||
      smoothed.cellCount != heights.cellCount)
    return IllegalArgumentError("Cannot smooth into a grid of another size!");
  const RowStore<const Float> rows = WholeGrid(heights.cells.GetFirst(), heights.width, heights.height);
  Float* out = smoothed.cells.GetFirst();
  const Int width = heights.width;
  const Int height = heights.height;
  return ForRows(height, [&](Int y) __attribute__((always_inline)) { SmoothRow(rows, height, y, out + y * width); });
}

Result<void> ThermalWeathering(const Grid2D<Float>& input, Grid2D<Float>& output, const ThermalSettings& settings,
                               const HostThread* thread, ThermalWorkspace& workspace)
{
  if (settings.iterations == 0)
    return IllegalStateError("Intensity and iterations must not be 0!");
  const Bool distributed = settings.mode == MODE_DISTRIBUTED_EIGHT || settings.mode == MODE_DISTRIBUTED_FOUR;
  const Bool eight = settings.mode == MODE_STEEPEST_EIGHT || settings.mode == MODE_DISTRIBUTED_EIGHT;

  // The output takes the input's header (its sizes, minimum and maximum too); its cells are written by
  // the first iteration. Without iterations it is a copy of the input.
  if (settings.iterations < 0)
    return output.CopyFrom(input);
  if (&output != &input)
  {
    HOST_TRY(output.InitLikeForOverwrite(input));
    output.min = input.min;
    output.max = input.max;
    output.minMaxValid = input.minMaxValid;
  }
  // Each iteration writes the workspace's cells and then trades them for the output's, so the output
  // holds the iterations done and the two sets of cells serve every iteration of every run of this size.
  HOST_TRY(ShapeRecords(workspace.cells, input.cellCount));
  const String status = GeLoadString(IDS_THERMAL_STATUS);
  for (Int32 i = 0; i < settings.iterations; ++i)
  {
    if (OGX::LoopBreakRequested(i, THERMAL_BREAKMASK, thread))
      return OGX::LoopCancelledError(THERMAL_LOOP_NAME);
    StatusSetText(status.Format(i, settings.iterations));
    StatusSetBar(static_cast<Int32>(static_cast<Float>(i) / static_cast<Float>(settings.iterations) * 100.0));

    const Float* heights = i == 0 ? input.cells.GetFirst() : output.cells.GetFirst();
    HOST_TRY(RunBandedIteration(heights, workspace.cells.GetFirst(), input.width, input.height, settings, distributed,
                                eight, workspace));
    std::swap(output.cells, workspace.cells);
  }
  return OK;
}

Result<void> ThermalWeathering(Grid2D<Float>& grid, const ThermalSettings& settings, const HostThread* thread)
{
  ThermalWorkspace workspace;
  return ThermalWeathering(grid, grid, settings, thread, workspace);
}
