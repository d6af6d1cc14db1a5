/*
 * Checks the hydraulic erosion grids against Sim, a serial step written out on plain arrays,
 * comparing heights, water and sediment cell by cell after every step on normal, narrow and
 * single-cell grids. Further tests cover repeat runs matching bit for bit, zero or negative
 * iteration counts, status events, the grid header left by a step, dry ground, the water source
 * disc, rain placement and initialisation errors. Terrain and Simulation build the shared inputs;
 * every test builds its own fresh set and state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "host/core/alloc.h"
#include "host/core/log.h"
#include "host/core/random.h"
#include "orogenix/erosion_hydraulic.h"
#include "support/grid_cells.h"
#include "support/test_support.h"

using namespace ogx_test;

namespace
{
// DT and RATE are passed unchanged to both the library step and Sim, so any difference comes from
// the step code alone.
constexpr Float DT = 16.666666666666668;
constexpr Float RATE = 0.16666666666666669;

// ---------------------------------------------------------------------------------------------------
// One step written out from its definition, serially, on plain arrays. Neighbours that do not exist
// count 0 in the flux passes and are clamped elsewhere; the erosion pass reads a copy of the heights
// taken before it.

struct Sim
{
  Int w = 0;
  Int h = 0;
  // The four flux grids keep their values between steps, because each flux pass adds to the
  // previous step's flux.
  std::vector<Float> height, water, sediment, vx, vy, left, right, down, up;

  // Copies the heights and sizes every other grid to the same cell count, filled with zero.
  Sim(const std::vector<Float>& heights, Int width, Int rows) : w(width), h(rows), height(heights)
  {
    for (std::vector<Float>* g : {&water, &sediment, &vx, &vy, &left, &right, &down, &up})
      g->assign(heights.size(), 0.0);
  }
  Int I(Int x, Int y) const { return y * w + x; }
  Int CX(Int x) const { return std::clamp<Int>(x, 0, w - 1); }
  Int CY(Int y) const { return std::clamp<Int>(y, 0, h - 1); }

  // Pass order is rain, source, outflow flux, water and velocity, erosion or deposition, sediment
  // advection, evaporation, then smoothing; each pass reads what the earlier ones wrote.
  void Step(Float dt, Bool rain, Bool source, Int cx, Int cy, Int radius, Float rate)
  {
    if (rain)
    {
      LcgRandom r;
      // The fixed seed makes every step drop rain on the same blocks, which
      // RainFallsOnTheSameBlocksEveryStep relies on.
      r.Init(123);
      for (int k = 0; k < 1000; ++k)
      {
        // The column is drawn before the row; on grids under 3 cells wide or high the centre can
        // land outside, so the bounds check below keeps only cells inside.
        const Int x = static_cast<Int>(r.Get01() * (w - 2.0)) + 1;
        const Int y = static_cast<Int>(r.Get01() * (h - 2.0)) + 1;
        for (Int yy = y - 1; yy <= y + 1; ++yy)
          for (Int xx = x - 1; xx <= x + 1; ++xx)
            if (xx >= 0 && xx < w && yy >= 0 && yy < h)
              water[I(xx, yy)] += 0.0625;
      }
    }
    if (source)
      for (Int dy = -radius; dy <= radius; ++dy)
        for (Int dx = -radius; dx <= radius; ++dx)
          if (cx + dx >= 0 && cx + dx < w && cy + dy >= 0 && cy + dy < h && dx * dx + dy * dy <= radius * radius)
            water[I(cx + dx, cy + dy)] += static_cast<Float>(radius * radius - dx * dx - dy * dy) * (dt * rate);

    const Float k = dt * 5e-5 * 9.81;
    for (Int y = 0; y < h; ++y)
      for (Int x = 0; x < w; ++x)
      {
        const Int i = I(x, y);
        const Float t = height[i] + water[i];
        // New flux is the old flux plus k times the drop in total level (terrain plus water) to
        // the neighbour, never below zero; this pass writes neither height nor water, so visiting
        // order does not matter.
        auto f = [&](Float flux, Int nx, Int ny) {
          return std::max(0.0, flux + k * (t - (height[I(nx, ny)] + water[I(nx, ny)])));
        };
        // A missing neighbour on the grid edge always gets zero flux.
        left[i] = x > 0 ? f(left[i], x - 1, y) : 0.0;
        right[i] = x < w - 1 ? f(right[i], x + 1, y) : 0.0;
        up[i] = y > 0 ? f(up[i], x, y - 1) : 0.0;
        down[i] = y < h - 1 ? f(down[i], x, y + 1) : 0.0;
        const Float sum = right[i] + left[i] + up[i] + down[i];
        if (sum != 0.0)
        {
          // Scales all four fluxes so outflow over dt cannot exceed the water present; e.g. water
          // 1, sum 0.5, dt 16.67 gives K ≈ 0.12. The sum check avoids dividing by zero.
          const Float K = std::min(1.0, water[i] * 1.0 * 1.0 / (sum * dt));
          left[i] *= K;
          right[i] *= K;
          up[i] *= K;
          down[i] *= K;
        }
      }

    for (Int y = 0; y < h; ++y)
      for (Int x = 0; x < w; ++x)
      {
        const Int i = I(x, y);
        // Inflow is each neighbour's flux pointing at this cell: the left neighbour's right flux,
        // the right neighbour's left flux, and so on.
        const Float rl = x > 0 ? right[I(x - 1, y)] : 0.0;
        const Float lr = x < w - 1 ? left[I(x + 1, y)] : 0.0;
        const Float du = y > 0 ? down[I(x, y - 1)] : 0.0;
        const Float ud = y < h - 1 ? up[I(x, y + 1)] : 0.0;
        const Float inflow = rl + lr + du + ud;
        const Float outflow = right[i] + left[i] + down[i] + up[i];
        const Float old = water[i];
        water[i] = std::max(0.0, old + (inflow - outflow) * dt / (1.0 * 1.0));
        // Velocity divides by the mean of the old and new depth; zero depth gives zero velocity
        // instead of a division by zero.
        const Float mean = (old + water[i]) * 0.5;
        vx[i] = mean == 0.0 ? 0.0 : (rl - left[i] - lr + right[i]) * 0.5 / (mean * 1.0);
        vy[i] = mean == 0.0 ? 0.0 : (du - up[i] - ud + down[i]) * 0.5 / (mean * 1.0);
      }

    // Gradients read this copy, so cells already eroded in this pass do not change later cells'
    // slope.
    const std::vector<Float> before = height;
    for (Int y = 0; y < h; ++y)
      for (Int x = 0; x < w; ++x)
      {
        const Int i = I(x, y);
        // Central difference with clamped indices, one-sided at the edges and zero on a
        // single-cell axis.
        const Float dX = before[I(CX(x + 1), y)] - before[I(CX(x - 1), y)];
        const Float dY = before[I(x, CY(y + 1))] - before[I(x, CY(y - 1))];
        const Float len = std::sqrt(dX * dX + dY * dY + 4.0);
        // Cosine between the surface normal (dX, dY, 2)/len and straight up reduces to 2/len; flat
        // ground gives len 2, c 1 and tilt 0.
        const Float c = dX / len * 0.0 + dY / len * 0.0 + 2.0 / len * 1.0;
        const Float tilt = c >= 1.0 ? 0.0 : (c <= -1.0 ? std::numbers::pi : std::acos(c));
        // The floor of 0.1 keeps flat cells able to carry sediment.
        const Float s = std::max(0.1, std::sin(tilt));
        const Float speed = std::sqrt(vy[i] * vy[i] + vx[i] * vx[i]);
        // Capacity grows with depth up to 0.01 and stays at full value above it.
        const Float capacity = speed * 25.0 * s * (std::min(water[i], 0.01) / 0.01);
        const Float diff = capacity - sediment[i];
        if (diff != 0.0)
        {
          // Positive diff erodes (height falls, sediment and water rise by a), negative diff
          // deposits with the same signs reversed.
          const Float a = diff * 0.012;
          height[i] -= a;
          water[i] += a;
          sediment[i] += a;
        }
      }

    // Semi-Lagrangian advection: each cell samples sediment bilinearly at the point dt·velocity
    // upstream, written into a separate array so all reads see pre-advection sediment.
    std::vector<Float> moved(sediment.size());
    for (Int y = 0; y < h; ++y)
      for (Int x = 0; x < w; ++x)
      {
        const Int i = I(x, y);
        const Float sx = x - dt * vx[i];
        const Float sy = y - dt * vy[i];
        const Float fx0 = std::floor(sx), fy0 = std::floor(sy);
        const Float fx = sx - fx0, fy = sy - fy0;
        auto at = [&](Float px, Float py) {
          // Sample coordinates are clamped to the grid before truncation, so points upstream of an
          // edge read the edge cell.
          return sediment[I(CX(static_cast<Int>(std::clamp(px, 0.0, w - 1.0))),
                            CY(static_cast<Int>(std::clamp(py, 0.0, h - 1.0))))];
        };
        const Float top = at(fx0, fy0) + (at(fx0 + 1.0, fy0) - at(fx0, fy0)) * fx;
        const Float bottom = at(fx0, fy0 + 1.0) + (at(fx0 + 1.0, fy0 + 1.0) - at(fx0, fy0 + 1.0)) * fx;
        moved[i] = top + (bottom - top) * fy;
      }
    sediment = moved;

    for (Float& v : water)
    {
      // Water decays by a fixed fraction each step, and depths below 0.005 are set to zero.
      v = std::max(0.0, (1.0 - 5.5e-5 * dt) * v);
      if (v < 0.005)
        v = 0.0;
    }

    std::vector<Float> smoothed = height;
    for (Int y = 0; y < h; ++y)
      for (Int x = 0; x < w; ++x)
      {
        const Float c = height[I(x, y)];
        const Float l = height[I(CX(x - 1), y)], r = height[I(CX(x + 1), y)];
        const Float u = height[I(x, CY(y - 1))], d = height[I(x, CY(y + 1))];
        // Smooths spikes and pits: both neighbours along an axis lie on the same side of the cell
        // (positive product) and one differs by more than 0.2; such a cell takes the five-point
        // mean of unsmoothed heights.
        if (((std::abs(c - l) > 0.2 || std::abs(c - r) > 0.2) && (c - r) * (c - l) > 0.0) ||
            ((std::abs(c - d) > 0.2 || std::abs(c - u) > 0.2) && (c - u) * (c - d) > 0.0))
          smoothed[I(x, y)] = ((((l + c) + r) + d) + u) / 5.0;
      }
    height = smoothed;
  }
};

// Each seed gives one fixed terrain: a quadratic bowl centred at 0.4w, 0.6h, tilted upward along
// x, plus noise from r.Get01() scaled by 2.
Grid2D<Float> Terrain(Int w, Int h, UInt32 seed)
{
  Grid2D<Float> g;
  EXPECT_TRUE(g.Init(w, h, 100.0, 80.0).IsOk());
  LcgRandom r;
  r.Init(seed);
  // A tilted bowl with noise: water gathers, runs and carves.
  for (Int y = 0; y < h; ++y)
    for (Int x = 0; x < w; ++x)
    {
      const Float dx = x - w * 0.4, dy = y - h * 0.6;
      g.cells[y * w + x] = 0.02 * (dx * dx + dy * dy) + 0.3 * x + r.Get01() * 2.0;
    }
  return g;
}

// A set and an initialised state over a copy of source.
struct Simulation
{
  HydraulicGridSet set;
  // state is built from set, so set must stay declared before it for member initialisation order.
  HydraulicErosionState state{set};

  explicit Simulation(const Grid2D<Float>& source)
  {
    // EXPECT rather than ASSERT records a failed init but still lets the test continue.
    EXPECT_TRUE(InitHydraulicGrids(set, source).IsOk());
    EXPECT_TRUE(state.Init().IsOk());
  }
};
} // namespace

TEST(HydraulicErosion, StepsMatchTheSerialDefinition)
{
  struct Case
  {
    Int w;
    Int h;
    Int steps;
  };
  // Narrow and tiny grids too: rain blocks partly outside, a source larger than the grid.
  const Case cases[] = {{40, 33, 4}, {9, 70, 2}, {1, 1, 2}, {1, 7, 2}, {7, 1, 2}, {2, 2, 3}, {2, 9, 2}};
  for (const Case& c : cases)
  {
    const Grid2D<Float> source = Terrain(c.w, c.h, static_cast<UInt32>(c.w * 100 + c.h));
    // Library and Sim start from the same cells; radius 30 exceeds every case, so the disc is
    // always clipped.
    Simulation run(source);
    Sim sim(Cells(source), c.w, c.h);
    const Int centre[2] = {c.w / 2, c.h / 2};
    for (Int s = 0; s < c.steps; ++s)
    {
      HydraulicErosionStep(run.state, DT, 1000000, true, centre, 30, RATE);
      sim.Step(DT, true, true, c.w / 2, c.h / 2, 30, RATE);
      ASSERT_TRUE(SameCells(Cells(run.set.heights), sim.height)) << c.w << "x" << c.h << " step " << s;
      ASSERT_TRUE(SameCells(Cells(run.set.water), sim.water)) << c.w << "x" << c.h << " step " << s;
      ASSERT_TRUE(SameCells(Cells(run.set.sediment), sim.sediment)) << c.w << "x" << c.h << " step " << s;
    }
    // The run did something (a single cell has no slope and no flow).
    if (c.w * c.h > 1)
    {
      // Only multi-cell grids must have changed; a single cell has no slope or flow.
      EXPECT_FALSE(SameCells(Cells(run.set.heights), Cells(source))) << c.w << "x" << c.h;
    }
  }
}

TEST(HydraulicErosion, RunsAreDeterministicAndIndependentOfTheThreadCount)
{
  const Grid2D<Float> source = Terrain(180, 150, 7);
  std::vector<Float> serial;
  {
    // The run inside SerialScope is the reference; both later runs outside it must match it
    // exactly.
    SerialScope one;
    Simulation run(source);
    EXPECT_TRUE(HydraulicErosion(run.state, 3).IsOk());
    serial = Cells(run.set.heights);
  }
  for (int k = 0; k < 2; ++k)
  {
    Simulation run(source);
    EXPECT_TRUE(HydraulicErosion(run.state, 3).IsOk());
    EXPECT_TRUE(SameCells(Cells(run.set.heights), serial)) << k;
  }
  EXPECT_FALSE(SameCells(serial, Cells(source)));
}

TEST(HydraulicErosion, IterationsZeroOrNegativeChangeNothing)
{
  Grid2D<Float> source = Terrain(12, 10, 3);
  // min/max is made valid first so the test can check that an empty run leaves it valid.
  source.RecomputeMinMax();
  for (const Int n : {0, -2})
  {
    host::ResetLogs();
    Simulation run(source);
    EXPECT_TRUE(HydraulicErosion(run.state, n).IsOk());
    EXPECT_TRUE(SameCells(Cells(run.set.heights), Cells(source)));
    EXPECT_TRUE(run.set.heights.minMaxValid);
    EXPECT_TRUE(host::GetStatusHistory().empty());
  }
}

TEST(HydraulicErosion, StatusCountsTheIterations)
{
  host::ResetLogs();
  Simulation run(Terrain(8, 8, 1));
  EXPECT_TRUE(HydraulicErosion(run.state, 4).IsOk());
  const std::vector<host::StatusEvent> events = host::GetStatusHistory();
  // Each iteration logs two events, a text then a percent, so 4 iterations give 8, with percents
  // 0, 25, 50, 75.
  ASSERT_EQ(events.size(), 8u);
  for (int i = 0; i < 4; ++i)
  {
    EXPECT_EQ(events[2 * i].text, String("Calculating Hydraulic Erosion iteration " + std::to_string(i) + " of 4..."));
    EXPECT_EQ(events[2 * i + 1].percent, i * 25);
  }
  host::ResetLogs();
}

TEST(HydraulicErosion, AStepLeavesTheScratchHeaderOnTheHeights)
{
  Grid2D<Float> source = Terrain(10, 6, 2);
  source.RecomputeMinMax();
  Simulation run(source);
  ASSERT_TRUE(run.set.heights.minMaxValid);
  const Int centre[2] = {5, 3};
  // No rain and no source: only the flux, erosion, advection and smoothing passes run.
  HydraulicErosionStep(run.state, DT, 0, false, centre, 30, RATE);
  const Grid2D<Float>& h = run.set.heights;
  EXPECT_EQ(h.width, 10);
  EXPECT_EQ(h.height, 6);
  EXPECT_EQ(h.cellCount, 60);
  EXPECT_EQ(h.sizeX, 100.0);
  EXPECT_EQ(h.sizeY, 80.0);
  // After the step, min is the largest finite double and max its negation, with the valid flag
  // cleared.
  EXPECT_EQ(h.min, 1.7976931348623157e308);
  EXPECT_EQ(h.max, -1.7976931348623157e308);
  EXPECT_FALSE(h.minMaxValid);
  // The storage was exchanged, not reallocated: the scratch grid still has a full set of cells.
  EXPECT_EQ(run.state.scratch.cells.GetCount(), 60);
}

TEST(HydraulicErosion, DryGroundStaysDryAndFinite)
{
  // A slope without any water: no flux (the scaling is skipped), no velocity, no erosion.
  Grid2D<Float> source;
  ASSERT_TRUE(source.Init(6, 5, 10.0, 10.0).IsOk());
  // Heights rise 0.1 per column and there is no water, so every flux sum is zero and the scaling
  // is skipped.
  for (Int i = 0; i < 30; ++i)
    source.cells[i] = 0.1 * static_cast<Float>(i % 6);
  Simulation run(source);
  const Int centre[2] = {3, 2};
  for (int s = 0; s < 3; ++s)
    HydraulicErosionStep(run.state, DT, 0, false, centre, 30, RATE);
  for (const Grid2D<Float>* g : {&run.set.water, &run.set.sediment, &run.state.velocityX, &run.state.velocityY,
                                 &run.state.fluxLeft, &run.state.fluxRight, &run.state.fluxUp, &run.state.fluxDown})
    for (const Float v : g->cells)
      ASSERT_EQ(v, 0.0);
  EXPECT_TRUE(SameCells(Cells(run.set.heights), Cells(source)));
}

TEST(HydraulicErosion, SourceFillsADiscOfRadiusThirty)
{
  Grid2D<Float> source;
  ASSERT_TRUE(source.Init(81, 71, 10.0, 10.0).IsOk());
  Simulation run(source);
  const Int centre[2] = {40, 35};
  // DT·RATE is about 2.78, so the centre cell gets 900 times that, about 2500.
  const Float amount = DT * RATE;
  AddWaterSource(run.state, centre, 30, amount);
  const Grid2D<Float>& w = run.set.water;
  EXPECT_EQ(w.cells[35 * 81 + 40], 900.0 * amount);
  EXPECT_NEAR(w.cells[35 * 81 + 40], 2500.0, 1e-9);
  for (Int y = 0; y < 71; ++y)
    for (Int x = 0; x < 81; ++x)
    {
      const Int d2 = (x - 40) * (x - 40) + (y - 35) * (y - 35);
      // Cells at distance squared 900 or more get nothing, including the rim.
      const Float want = d2 < 900 ? static_cast<Float>(900 - d2) * amount : 0.0;
      ASSERT_EQ(w.cells[y * 81 + x], want) << x << "," << y;
    }
  // A centre near a corner clips the disc to the grid.
  Simulation corner(source);
  const Int near[2] = {1, 2};
  AddWaterSource(corner.state, near, 30, 1.0);
  // Cell (0,0) lies at distance squared 1 + 4 = 5 from (1,2), so it gets 900 − 5.
  EXPECT_EQ(corner.set.water.cells[0], 900.0 - 1.0 - 4.0);
}

TEST(HydraulicErosion, RainFallsOnTheSameBlocksEveryStep)
{
  const std::vector<std::pair<Int, Int>> shapes = {{20, 12}, {3, 3}, {2, 5}, {1, 1}, {5, 1}};
  for (const auto& [w, h] : shapes)
  {
    Grid2D<Float> source;
    ASSERT_TRUE(source.Init(w, h, 10.0, 10.0).IsOk());
    Simulation run(source);
    AddRain(run.state);
    // The block centres, from the generator's draws: the column first, never on the outer ring of a
    // grid of at least 3 by 3, so every block lies inside it.
    std::vector<Float> want(static_cast<std::size_t>(w * h), 0.0);
    LcgRandom r;
    r.Init(123);
    for (int k = 0; k < 1000; ++k)
    {
      const Int x = static_cast<Int>(r.Get01() * (w - 2.0)) + 1;
      const Int y = static_cast<Int>(r.Get01() * (h - 2.0)) + 1;
      // The range check holds only on grids at least 3 by 3; smaller grids are checked through the
      // clipped blocks alone.
      if (w >= 3 && h >= 3)
      {
        ASSERT_TRUE(x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2) << x << "," << y;
      }
      for (Int yy = y - 1; yy <= y + 1; ++yy)
        for (Int xx = x - 1; xx <= x + 1; ++xx)
          if (xx >= 0 && xx < w && yy >= 0 && yy < h)
            want[static_cast<std::size_t>(yy * w + xx)] += 0.0625;
    }
    EXPECT_TRUE(SameCells(Cells(run.set.water), want)) << w << "x" << h;
    AddRain(run.state);
    // 0.0625 is a power of two, so the sums are exact and a second identical rainfall doubles each
    // cell exactly.
    for (Float& v : want)
      v += v;
    EXPECT_TRUE(SameCells(Cells(run.set.water), want)) << w << "x" << h;
  }
}

TEST(HydraulicErosion, InitialisationErrors)
{
  // A grid without a size cannot be simulated.
  HydraulicGridSet set;
  Grid2D<Float> empty;
  Result<void> res = InitHydraulicGrids(set, empty);
  ASSERT_TRUE(res.IsError());
  EXPECT_EQ(res.GetError().GetKind(), ERRORKIND::ILLEGAL_ARGUMENT);
  EXPECT_EQ(res.GetError().GetMessage(), String("Invalid grid initialization arguments!"));
  // The error location points into grid2d.h, where the size check fails.
  EXPECT_TRUE(std::string(res.GetError().GetLocation().file_name()).ends_with("grid2d.h"));

  const Grid2D<Float> source = Terrain(5, 4, 1);
  for (const Int n : {1, 2, 3})
  {
    HydraulicGridSet s;
    // Each allocation-failure setting must make grid initialisation return OUT_OF_MEMORY instead
    // of partial success.
    host::ScopedAllocationFailure fail(n);
    Result<void> r = InitHydraulicGrids(s, source);
    ASSERT_TRUE(r.IsError()) << n;
    EXPECT_EQ(r.GetError().GetKind(), ERRORKIND::OUT_OF_MEMORY) << n;
  }
  for (const Int n : {1, 4, 7})
  {
    HydraulicGridSet s;
    ASSERT_TRUE(InitHydraulicGrids(s, source).IsOk());
    HydraulicErosionState state(s);
    // The same check for the state's own work grids, after the grid set initialised successfully.
    host::ScopedAllocationFailure fail(n);
    Result<void> r = state.Init();
    ASSERT_TRUE(r.IsError()) << n;
    EXPECT_EQ(r.GetError().GetKind(), ERRORKIND::OUT_OF_MEMORY) << n;
  }
  // A state that was never initialised runs no pass (its work grids have no cells).
  HydraulicGridSet s;
  ASSERT_TRUE(InitHydraulicGrids(s, source).IsOk());
  HydraulicErosionState state(s);
  // An uninitialised state returns Ok and leaves the heights untouched.
  EXPECT_TRUE(HydraulicErosion(state, 2).IsOk());
  EXPECT_TRUE(SameCells(Cells(s.heights), Cells(source)));
}
