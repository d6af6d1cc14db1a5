// Rebuilds of the module's own terrain object after one edit, as a user's edits make them.
//
// The terrain: 1001 x 1001 cells (resolution 1000) over 1000 x 1000 units with ten operators, in this
// order: noise, gradient (masked by a slope band), spline (along a spline in the document), blur, curve,
// clamp, thermal erosion (the operator's defaults: five iterations, distributed over eight neighbours,
// smoothed), fold, quantize, adjustment. Every operator keeps its defaults except where the scene below
// says otherwise.
//
// Edit/<edit>: each iteration makes one edit through the host's parameter call (not timed) and times the
// terrain object's cache build that follows it, mesh included:
//   - FirstGeneratorScale: the noise's scale (every filter after it is recomputed);
//   - MiddleFilterParameter: the clamp's upper bound (the clamp and the filters after it recomputed);
//   - LastOpacity: the adjustment's opacity (nothing recomputed, the last operator blended again);
//   - NothingChanged: no edit (the build hands back the existing cache).
// Each edit flips a value between two settings, so the document alternates between two states.
// Edit/FreshBuild: the first build of the document just loaded (the load itself is not timed).
//
// After its timed loop every edit benchmark loads the document afresh with the edited value, builds it
// and compares the terrain grid and the mesh points bit for bit with the edited terrain's; a difference
// ends the benchmark with an error (the benchmark measures only builds that give the fresh result).
//
// Counters: `load1` the machine's one-minute load average (/proc/loadavg) when the benchmark ended;
// `threads` the host pool's thread count. The program also prints the load average before and after the
// run. Times are wall-clock; the iteration's time is the build's alone. Read with
//   bench_edits --benchmark_repetitions=20 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/ogx_icons.h"
#include "host/core/thread.h"
#include "host/scene/description.h"
#include "host/scene/hierarchy.h"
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
#include "object/operator_noise.h"
#include "object/operator_quantize.h"
#include "object/operator_spline.h"
#include "object/terraindistortion.h"
#include "object/terrainobject.h"
#include "orogenix/operatorregistry.h"

namespace
{
using Clock = std::chrono::steady_clock;

constexpr Int SIDE = 1001;

std::string LoadAverage()
{
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

double LoadAverage1()
{
  const std::string line = LoadAverage();
  return line.empty() ? -1.0 : std::strtod(line.c_str(), nullptr);
}

void RegisterModule()
{
  static const Bool registered = [] {
    host::SetModuleDirectory(Url(String(OGX_SOURCE_DIR)));
    return InitResource() && LoadIconSheets() && RegisterOperatorIcons() && RegisterDistortionDescription() &&
           RegisterAddOperatorDescription() && RegisterBaseTerrainOperatorDescription() && RegisterTerrainObject(10) &&
           RegisterNoiseOperator(21) && RegisterSplineOperator(23) && RegisterGradientOperator(24) &&
           RegisterAdjustmentOperator(31) && RegisterCurveOperator(32) && RegisterClampOperator(33) &&
           RegisterBlurOperator(34) && RegisterFoldOperator(37) && RegisterErosionOperator(38) &&
           RegisterQuantizeOperator(38);
  }();
  Check(registered);
}

// The spline the spline operator follows: a wave across the terrain, 61 points, open.
std::string SplineObjectText()
{
  std::ostringstream points;
  constexpr int COUNT = 61;
  for (int i = 0; i < COUNT; ++i)
  {
    const double x = -450.0 + 900.0 * i / (COUNT - 1);
    const double z = 180.0 * std::sin(x / 130.0);
    points << (i ? ", " : "") << "[" << x << ", 0.0, " << z << "]";
  }
  return R"({"type": 5101, "name": "Path", "params": {"1000": {"Int32": 0}}, "tags": [)"
         R"({"type": 5600, "records": [)" +
         points.str() + R"(]}, {"type": 5672, "records": [[61, false]]}]})";
}

std::string SceneText()
{
  return R"({"format": "ogx-scene", "version": 2, "objects": [)" + SplineObjectText() + R"(,
    {"type": "oterrain", "name": "Edits", "level": 1,
     "params": {"Size X": 1000.0, "Size Z": 1000.0, "Resolution X": 1000, "Resolution Z": 1000},
     "children": [
       {"type": "onoiseoperator", "name": "Noise", "level": 1,
        "params": {"1003": 120.0, "Noise Type": "fBm", "Seed": 4711, "10005": 2.0}},
       {"type": "ogradientoperator", "name": "Gradient", "level": 1,
        "params": {"1003": 30.0, "Slope Mask": true, "Slope Max": 0.3, "Slope Max Falloff": 0.5}},
       {"type": "osplineoperator", "name": "Spline", "level": 1,
        "params": {"1003": 40.0, "Spline": "Path", "Width": 120.0}},
       {"type": "obluroperator", "name": "Blur", "level": 2, "params": {"Radius": 2}},
       {"type": "ocurveoperator", "name": "Curve", "level": 1},
       {"type": "oclampoperator", "name": "Clamp", "level": 1, "params": {"Low": 0.0, "High": 150.0}},
       {"type": "oerosionoperator", "name": "Erosion", "level": 1, "params": {"Method": "Thermal Weathering"}},
       {"type": "ofoldoperator", "name": "Fold", "level": 1},
       {"type": "oquantizeoperator", "name": "Quantize", "level": 1},
       {"type": "oadjustmentoperator", "name": "Adjustment", "level": 2}
     ]}]})";
}

struct DocumentDeleter
{
  void operator()(BaseDocument* doc) const { BaseDocument::Free(doc); }
};
using DocumentPtr = std::unique_ptr<BaseDocument, DocumentDeleter>;

DocumentPtr LoadScene()
{
  RegisterModule();
  Result<BaseDocument*> loaded = host::LoadDocumentFromText(String(SceneText()), "bench_edits.json");
  if (loaded.IsError())
  {
    std::fprintf(stderr, "%s\n", loaded.GetError().GetText().c_str());
    std::abort();
  }
  return DocumentPtr(loaded.GetValue());
}

BaseObject* FindObject(BaseDocument* doc, const char* name)
{
  BaseObject* found = doc->SearchObject(String(name));
  Check(found != nullptr);
  return found;
}

BaseObject* Build(BaseDocument* doc)
{
  HierarchyContext hh(doc, 1.0, nullptr, BUILDFLAGS::NONE);
  BaseObject* mesh = host::BuildObjectCache(FindObject(doc, "Edits"), &hh);
  Check(mesh != nullptr);
  return mesh;
}

// One edit: the object's parameter set to one of two values in turn.
struct Edit
{
  const char* object = nullptr;
  Int32 parameter = 0;
  Float values[2] = {0.0, 0.0};
};

Bool SameBits(const void* a, const void* b, std::size_t bytes)
{
  return std::memcmp(a, b, bytes) == 0;
}

// The edited document's terrain and mesh against the same document loaded afresh with the edit's value.
Bool MatchesFreshBuild(BaseDocument* edited, const Edit* edit, Float value)
{
  DocumentPtr fresh = LoadScene();
  if (edit)
    Check(FindObject(fresh.get(), edit->object)->SetParameter(DescID(edit->parameter), GeData(value)));
  auto* freshMesh = static_cast<PolygonObject*>(Build(fresh.get()));
  auto* editedMesh = static_cast<PolygonObject*>(FindObject(edited, "Edits")->GetCache());
  const Grid2D<Float>& a = FindObject(edited, "Edits")->GetNodeData<TerrainObject>()->GetTerrain();
  const Grid2D<Float>& b = FindObject(fresh.get(), "Edits")->GetNodeData<TerrainObject>()->GetTerrain();
  if (a.cellCount != b.cellCount || !SameBits(a.cells.GetFirst(), b.cells.GetFirst(), sizeof(Float) * a.cellCount))
    return false;
  if (!editedMesh || editedMesh->GetPointCount() != freshMesh->GetPointCount() ||
      editedMesh->GetPolygonCount() != freshMesh->GetPolygonCount())
    return false;
  return SameBits(editedMesh->GetPointR(), freshMesh->GetPointR(), sizeof(Vector) * freshMesh->GetPointCount()) &&
         SameBits(editedMesh->GetPolygonR(), freshMesh->GetPolygonR(),
                  sizeof(CPolygon) * freshMesh->GetPolygonCount());
}

void SetCounters(benchmark::State& state)
{
  state.counters["load1"] = LoadAverage1();
  state.counters["threads"] = static_cast<double>(GetCurrentThreadCount());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * SIDE * SIDE);
}

void BM_Edit(benchmark::State& state, Edit edit, Bool editing)
{
  DocumentPtr doc = LoadScene();
  BaseObject* target = editing ? FindObject(doc.get(), edit.object) : nullptr;
  // Settled: the first build computes everything, one edit in each direction settles every stamp.
  Build(doc.get());
  Int flips = 0;
  auto flip = [&] {
    if (target)
      Check(target->SetParameter(DescID(edit.parameter), GeData(edit.values[++flips % 2])));
  };
  for (int k = 0; k < 2; ++k)
  {
    flip();
    Build(doc.get());
  }
  for (auto _ : state)
  {
    flip();
    const auto t0 = Clock::now();
    BaseObject* mesh = Build(doc.get());
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(mesh);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  if (!MatchesFreshBuild(doc.get(), editing ? &edit : nullptr, edit.values[flips % 2]))
    state.SkipWithError("the edited terrain differs from a fresh build");
  SetCounters(state);
}

void BM_FreshBuild(benchmark::State& state)
{
  for (auto _ : state)
  {
    DocumentPtr doc = LoadScene();
    const auto t0 = Clock::now();
    BaseObject* mesh = Build(doc.get());
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(mesh);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  SetCounters(state);
}
} // namespace

BENCHMARK_CAPTURE(BM_Edit, FirstGeneratorScale, Edit{"Noise", NOISEOPERATOR_SCALE, {2.0, 2.1}}, true)
  ->Name("Edit/FirstGeneratorScale")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Edit, MiddleFilterParameter, Edit{"Clamp", CLAMPOPERATOR_HIGH, {150.0, 140.0}}, true)
  ->Name("Edit/MiddleFilterParameter")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Edit, LastOpacity, Edit{"Adjustment", TERRAINOPERATOR_OPACITY, {1.0, 0.9}}, true)
  ->Name("Edit/LastOpacity")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Edit, NothingChanged, Edit{}, false)
  ->Name("Edit/NothingChanged")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshBuild)->Name("Edit/FreshBuild")->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
  std::printf("load average before: %s\n", LoadAverage().c_str());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}
