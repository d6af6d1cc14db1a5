// The shader operator: its parameters and interface answers, the placement of every cell on the
// texture (written out in the test from its definition), tiling, mirroring, inversion, the dirty test
// against the shader's settings, one sampler per thread, the release of everything on every failed
// set-up step, and a float TIFF driving a terrain through the bitmap shader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <vector>

#include "host/core/alloc.h"
#include "host/core/parallel.h"
#include "host/imaging/bitmap.h"
#include "host/scene/hierarchy.h"
#include "host/shading/shading.h"
#include "object/operator_shader.h"
#include "object/terrainobject.h"
#include "support/shading_fixture.h"
#include "support/test_support.h"

using namespace ogx_test;

namespace
{
// ---------------------------------------------------------------------------------------------------
// A probe shader: returns three times one quantity of the sample in red (so the cell's height is that
// quantity), counts its render cycle, can refuse its preparation, and checks that every sample comes
// with the sampler of the thread that takes it.

constexpr Int32 ID_PROBE = 1099401;
constexpr Int32 PROBE_QUANTITY = 1000;   // Int32: which quantity the height shows
constexpr Int32 PROBE_FAILINIT = 1001;   // Bool: InitRender answers UNKNOWNERROR

enum QUANTITY : Int32
{
  Q_U,
  Q_V,
  Q_W,
  Q_PX,
  Q_PZ,
  Q_ONE,
};

struct ProbeLog
{
  std::mutex mutex;
  Int inits = 0;
  Int frees = 0;
  Int samples = 0;
  // Counts samples where the volume data's thread index or thread count differs from the thread
  // that is sampling, so one sampler shared across threads shows up here.
  Int wrongThread = 0;     // a sample whose volume data was set up for another thread
  Int badRecords = 0;      // a sample whose records do not hold what the operator writes
  std::vector<Int32> texflags;
  Matrix terrainMatrix;    // what the samples must carry as texture placement
  Vector delta;
};
// The host allocates the probe through Alloc, so the tests can read it only through this global.
// Every field is read or written under its mutex because samples arrive from worker threads.
ProbeLog g_probe;

// Registered under ID_PROBE in each SetUp. The host creates one instance per shader, and
// InitRender caches that shader's quantity in it for the render cycle.
class ProbeShaderData : public ShaderData
{
public:
  static NodeData* Alloc() { return NewObj<ProbeShaderData>(); }

  INITRENDERRESULT InitRender(BaseShader* sh, const InitRenderStruct& irs) override
  {
    std::lock_guard lock(g_probe.mutex);
    // The refusal comes before inits is counted, so a refused preparation leaves inits at 0. The
    // failure test can then expect frees to stay 0 and frees to equal inits.
    if (sh->GetDataInstanceRef().GetBool(PROBE_FAILINIT))
      return INITRENDERRESULT::UNKNOWNERROR;
    ++g_probe.inits;
    // The preparation sees a volume data record attached to a camera.
    if (!irs.vd || !irs.vd->GetCamera() || irs.vd->GetCamera()->GetType() != Ocamera)
      ++g_probe.badRecords;
    // The quantity is read once per preparation, so changing PROBE_QUANTITY takes effect at the
    // next Compute, not in the middle of one.
    _quantity = sh->GetDataInstanceRef().GetInt32(PROBE_QUANTITY);
    return INITRENDERRESULT::OK;
  }
  void FreeRender(BaseShader*) override
  {
    std::lock_guard lock(g_probe.mutex);
    ++g_probe.frees;
  }
  Vector SampleColor(BaseShader*, ChannelData* cd) override
  {
    const VolumeData* vd = cd->vd;
    // The default of -1 makes a volume data record without a thread index fail the check. Both the
    // index and the count must match the current thread.
    const Bool ownSampler = vd && vd->GetSettings().GetInt32(VOLUMEDATA_THREADINDEX, -1) == GetCurrentThreadIndex() &&
                            vd->GetSettings().GetInt32(VOLUMEDATA_THREADCOUNT) == GetCurrentThreadCount();
    // The operator is expected to give the sample an upward normal, on the channel and on the
    // volume data alike, and a ray that starts one delta below p and ends one delta above it.
    const Bool records = vd && vd->tex && vd->GetCamera() && cd->n == Vector(0, 1, 0) && vd->n == Vector(0, 1, 0) &&
                         vd->rayStart == vd->p - cd->d && vd->rayEnd == vd->p + cd->d;
    {
      std::lock_guard lock(g_probe.mutex);
      ++g_probe.samples;
      if (!ownSampler)
        ++g_probe.wrongThread;
      // The texture placement must be exactly the terrain matrix, with its inverse. The delta must
      // be the one Shape derived from the resolution.
      if (!records || !(vd->tex->m == g_probe.terrainMatrix) || !(vd->tex->im == ~g_probe.terrainMatrix) ||
          !(cd->d == g_probe.delta))
        ++g_probe.badRecords;
      // Keeps each distinct texflag once, in first-seen order, so a test can expect exactly one
      // flag value across a whole computation.
      if (std::find(g_probe.texflags.begin(), g_probe.texflags.end(), cd->texflag) == g_probe.texflags.end())
        g_probe.texflags.push_back(cd->texflag);
    }
    Float q = 1.0;
    switch (_quantity)
    {
      case Q_U: q = cd->p.x; break;
      case Q_V: q = cd->p.y; break;
      case Q_W: q = cd->p.z; break;
      case Q_PX: q = vd ? vd->p.x : 0.0; break;
      case Q_PZ: q = vd ? vd->p.z : 0.0; break;
      default: break;
    }
    // Only red carries the quantity and the other channels are zero. For example, u = 0.25 gives
    // red 0.75, and the placement tests expect a cell height of 0.25.
    return Vector(3.0 * q, 0.0, 0.0);
  }

private:
  Int32 _quantity = Q_ONE;
};

// Clears the counters and flags and sets the expected placement. delta is left alone because only
// Shape sets it, so tests call this after Shape and pass context.terrainMatrix to keep the record
// checks matching.
void ResetProbe(const Matrix& terrainMatrix = Matrix())
{
  std::lock_guard lock(g_probe.mutex);
  g_probe.inits = g_probe.frees = g_probe.samples = g_probe.wrongThread = g_probe.badRecords = 0;
  g_probe.texflags.clear();
  g_probe.terrainMatrix = terrainMatrix;
}

// ---------------------------------------------------------------------------------------------------
// The placement written out from its definition.

struct Placement
{
  // local is the operator's own matrix. parentInverse is the inverse of the enclosing groups'
  // matrix, identity when there is no group.
  Matrix local;
  Matrix parentInverse;
  Float offU = 0.0, offV = 0.0, lengthU = 1.0, lengthV = 1.0;
  Bool tile = true, mirror = false;
};

struct CellSample
{
  Bool skipped = false;
  Vector uvw;
  Vector p;
};

// Cell x runs from -sizeX/2 at x = 0 to +sizeX/2 at x = width-1, and rows run from +sizeZ/2 at y =
// 0 down to -sizeZ/2. For example, with width 13 and sizeX 60, x = 6 gives px = 6/12*60-30 = 0.
CellSample ReferenceSample(const Placement& pl, Int x, Int y, Int width, Int height, Float sizeX, Float sizeZ)
{
  const Float px = static_cast<Float>(x) / static_cast<Float>(width - 1) * sizeX - sizeX * 0.5;
  const Float pz = sizeZ * 0.5 - static_cast<Float>(y) / static_cast<Float>(height - 1) * sizeZ;
  // A zero length gives a scale of 0 instead of a division by zero, so every cell collapses onto
  // the same coordinate along that axis.
  const Float su = pl.lengthU == 0.0 ? 0.0 : 1.0 / pl.lengthU;
  const Float sv = pl.lengthV == 0.0 ? 0.0 : 1.0 / pl.lengthV;
  // The groups' inverse first, then the operator's own.
  Vector q = ~pl.local * (pl.parentInverse * Vector(px, 0.0, pz));
  // q.y is dropped here, so the reference's w (uvw.z) is always 0 and Q_W expects zeros in every
  // cell.
  q = Vector(q.x * su + pl.offU, 0.0, q.z * sv + pl.offV);
  CellSample s;
  // u grows from 0 at the left edge to 1 at the right, and v grows from 0 at +Z to 1 at -Z. For
  // example, with sizeX 60, q.x = -30 gives u = 0 plus the offset.
  s.uvw = Vector((q.x + sizeX * 0.5) / sizeX + pl.offU, (sizeZ * 0.5 - q.z) / sizeZ + pl.offV, q.y);
  // Tolerance of two cells beyond [0, 1] before a cell counts as outside the texture. For example,
  // a width of 21 gives about 0.095.
  const Float marginU = 2.0 / static_cast<Float>(width);
  const Float marginV = 2.0 / static_cast<Float>(height);
  // The window applies only when tiling is off. A skipped cell is expected to keep height 0 and
  // gets no position.
  if (!pl.tile && (s.uvw.x < -marginU || s.uvw.x > 1.0 + marginU || s.uvw.y < -marginV || s.uvw.y > 1.0 + marginV))
  {
    s.skipped = true;
    return s;
  }
  // Reflects only once at each edge. For example, u = 1.3 becomes 0.7, u = -0.2 becomes 0.2, and
  // q.x = 35 with a half size of 30 becomes 25. A value more than one span out stays outside.
  if (pl.mirror)
  {
    auto reflect = [](Float v, Float lo, Float hi) { return v < lo ? 2.0 * lo - v : (v > hi ? 2.0 * hi - v : v); };
    q.x = reflect(q.x, -sizeX * 0.5, sizeX * 0.5);
    q.z = reflect(q.z, -sizeZ * 0.5, sizeZ * 0.5);
    auto fold = [](Float u) { return u < 0.0 ? -u : (u > 1.0 ? 2.0 - u : u); };
    s.uvw.x = fold(s.uvw.x);
    s.uvw.y = fold(s.uvw.y);
  }
  s.p = q;
  return s;
}

// Mirrors the probe's switch so that the reference and the shader read the same quantity for every
// value, including the constant 1 for anything unknown.
Float Quantity(const CellSample& s, Int32 quantity)
{
  switch (quantity)
  {
    case Q_U: return s.uvw.x;
    case Q_V: return s.uvw.y;
    case Q_W: return s.uvw.z;
    case Q_PX: return s.p.x;
    case Q_PZ: return s.p.z;
    default: return 1.0;
  }
}

// Rotation about Y by angle, each axis scaled, then translated by off. With angle 0 the axes are
// (sx,0,0), (0,sy,0) and (0,0,sz).
Matrix Turned(Float angle, const Vector& scale, const Vector& off)
{
  const Float c = std::cos(angle), s = std::sin(angle);
  return Matrix(off, Vector(c, 0, -s) * scale.x, Vector(0, 1, 0) * scale.y, Vector(s, 0, c) * scale.z);
}

// ---------------------------------------------------------------------------------------------------

class ShaderOperatorTest : public ShadingSceneTest
{
protected:
  void SetUp() override
  {
    ShadingSceneTest::SetUp();
    // The probe is registered for every test because the host's plugin registry does not keep it
    // between tests.
    ASSERT_TRUE(RegisterShaderPlugin(ID_PROBE, "Probe", 0, ProbeShaderData::Alloc, String(), 0));
    ResetProbe();
    // Live volume data and texture counts are taken after the base set-up, so TearDown checks only
    // what this test's computations left behind.
    _volumes = host::GetLiveVolumeDataCount();
    _textures = host::GetLiveTexDataCount();
  }
  void TearDown() override
  {
    // The base tear-down runs first, so the document and the operators' shaders are gone before
    // the counts are compared.
    ShadingSceneTest::TearDown();
    EXPECT_EQ(host::GetLiveVolumeDataCount(), _volumes);
    EXPECT_EQ(host::GetLiveTexDataCount(), _textures);
  }

  // A shader operator under the terrain object holding a shader of that type in its shader list, linked.
  BaseObject* AddShaderOperator(Int32 shaderType, BaseShader** shaderOut = nullptr)
  {
    BaseObject* op = AddOperator(ID_OGX_SHADEROPERATOR);
    BaseShader* sh = BaseShader::Alloc(shaderType);
    // EXPECT rather than ASSERT, since gtest's fatal assertions need a function that returns void.
    EXPECT_TRUE(op && sh);
    // Inserted into the operator's shader list, so the operator owns it. The link alone would
    // leave it unowned.
    EXPECT_TRUE(op->InsertShader(sh));
    op->GetDataInstanceRef().SetLink(SHADEROPERATOR_SHADER, sh);
    if (shaderOut)
      *shaderOut = sh;
    return op;
  }

  void Shape(Int resX, Int resZ, Float sizeX, Float sizeZ)
  {
    // resX and resZ count cells. The grid has one more point on each axis, which is the width and
    // height the output grid reports.
    InitEvaluationContext(context, resX, resZ, sizeX, sizeZ, 1.0, terrain, nullptr);
    ASSERT_TRUE(terrainGrid.Init(resX + 1, resZ + 1, sizeX, sizeZ).IsOk());
    std::lock_guard lock(g_probe.mutex);
    g_probe.terrainMatrix = context.terrainMatrix;
    // For example, resX 12 gives a u delta of 2/13. The probe compares each sample's cd->d with
    // this exact vector.
    g_probe.delta = Vector(2.0 / static_cast<Float>(resX + 1), 2.0 / static_cast<Float>(resZ + 1), 0.01);
  }

  Result<void> Compute(BaseObject* op) { return OperatorData(op)->ComputeOperator(terrainGrid, op, doc, context); }
  // Returns the operator's own grid. Tests keep this reference across later Computes and read the
  // new cells through it.
  const Grid2D<Float>& Output(BaseObject* op) { return OperatorData(op)->GetOutputGrid(); }

  // parentInverse is not written to the operator. It reaches the operator only through
  // context.parentMatrix, which each case sets after Shape.
  static void Apply(BaseObject* op, const Placement& pl)
  {
    BaseContainer& bc = op->GetDataInstanceRef();
    op->SetMl(pl.local);
    bc.SetFloat(SHADEROPERATOR_OFFSETU, pl.offU);
    bc.SetFloat(SHADEROPERATOR_OFFSETV, pl.offV);
    bc.SetFloat(SHADEROPERATOR_LENGTHU, pl.lengthU);
    bc.SetFloat(SHADEROPERATOR_LENGTHV, pl.lengthV);
    bc.SetBool(SHADEROPERATOR_TILE, pl.tile);
    bc.SetBool(SHADEROPERATOR_MIRROR, pl.mirror);
  }

  // Computes op once per quantity and compares every cell with the reference.
  void ExpectPlacement(BaseObject* op, BaseShader* probe, const Placement& pl)
  {
    // Q_ONE is left out because it says nothing about placement. It is checked separately where
    // tiling decides which cells are sampled.
    for (Int32 quantity : {Q_U, Q_V, Q_W, Q_PX, Q_PZ})
    {
      SCOPED_TRACE(::testing::Message() << "quantity " << quantity);
      probe->GetDataInstanceRef().SetInt32(PROBE_QUANTITY, quantity);
      ASSERT_TRUE(Compute(op).IsOk());
      const Grid2D<Float>& out = Output(op);
      for (Int y = 0; y < out.height; ++y)
        for (Int x = 0; x < out.width; ++x)
        {
          // The output's sizeY is the terrain's Z size.
          const CellSample s = ReferenceSample(pl, x, y, out.width, out.height, out.sizeX, out.sizeY);
          const Float expected = s.skipped ? 0.0 : Quantity(s, quantity);
          // Tolerance is relative (1e-9 of the magnitude) with a floor of 1e-9 absolute, so small
          // values near 0 are not held to a vanishing bound.
          ASSERT_NEAR(out.cells[y * out.width + x], expected, 1e-9 * std::max(1.0, std::fabs(expected)))
            << "cell " << x << ", " << y;
        }
    }
  }

  EvaluationContext context;
  Grid2D<Float> terrainGrid;
  Int _volumes = 0;
  Int _textures = 0;
};

TEST_F(ShaderOperatorTest, InterfaceAnswersAndDefaults)
{
  BaseObject* op = AddOperator(ID_OGX_SHADEROPERATOR);
  ASSERT_NE(op, nullptr);
  OGX::BaseTerrainOperatorData* data = OperatorData(op);
  EXPECT_EQ(static_cast<Int32>(data->GetOperatorFlags(op)), 22);
  const BaseContainer& bc = op->GetDataInstanceRef();
  EXPECT_FALSE(bc.GetBool(SHADEROPERATOR_INVERT, true));
  EXPECT_TRUE(bc.GetBool(SHADEROPERATOR_TILE, false));
  EXPECT_FALSE(bc.GetBool(SHADEROPERATOR_MIRROR, true));
  EXPECT_EQ(bc.GetFloat(SHADEROPERATOR_OFFSETU, -1.0), 0.0);
  EXPECT_EQ(bc.GetFloat(SHADEROPERATOR_OFFSETV, -1.0), 0.0);
  EXPECT_EQ(bc.GetFloat(SHADEROPERATOR_LENGTHU), 1.0);
  EXPECT_EQ(bc.GetFloat(SHADEROPERATOR_LENGTHV), 1.0);
  // A new operator has no shader link at all, not an empty one.
  EXPECT_FALSE(bc.Contains(SHADEROPERATOR_SHADER));

  BaseArray<Int32> ids;
  ASSERT_TRUE(data->GetDirtyParameterIds(ids, bc));
  EXPECT_EQ(std::vector<Int32>(ids.begin(), ids.end()),
            (std::vector<Int32>{10001, 10002, 10011, 10012, 10021, 10022, 10023, 10024}));
  {
    // With the first allocation inside the scope made to fail, the call must report failure rather
    // than hand back a partial list.
    host::ScopedAllocationFailure fail(1);
    BaseArray<Int32> none;
    EXPECT_FALSE(data->GetDirtyParameterIds(none, bc));
  }

  EXPECT_TRUE(op->GetDEnabling(DescID(SHADEROPERATOR_MIRROR), GeData()));
  op->GetDataInstanceRef().SetBool(SHADEROPERATOR_TILE, false);
  // Mirroring is offered only while tiling is on. Inverting stays enabled either way.
  EXPECT_FALSE(op->GetDEnabling(DescID(SHADEROPERATOR_MIRROR), GeData()));
  EXPECT_TRUE(op->GetDEnabling(DescID(SHADEROPERATOR_INVERT), GeData()));

  // Four by two cells give a 5 x 3 output of 15 cells.
  Shape(4, 2, 10.0, 5.0);
  ASSERT_TRUE(Compute(op).IsOk());
  // The expected usage grows by 8 per output cell on top of a fixed part.
  const Int base = 576 + 8 * Output(op).cellCount;
  EXPECT_EQ(data->GetMemoryUsage(), base + 32);
}

TEST_F(ShaderOperatorTest, WithoutAShaderTheOutputIsZerosOfTheTerrainsShape)
{
  BaseObject* op = AddOperator(ID_OGX_SHADEROPERATOR);
  Shape(6, 3, 30.0, 12.0);
  // The first round runs with no link. The second runs with the link pointing at the terrain,
  // which is no shader and must give the same zeros.
  for (Int round = 0; round < 2; ++round)
  {
    ASSERT_TRUE(Compute(op).IsOk());
    const Grid2D<Float>& out = Output(op);
    // Six and three cells give seven and four points.
    EXPECT_EQ(out.width, 7);
    EXPECT_EQ(out.height, 4);
    EXPECT_EQ(out.sizeX, 30.0);
    EXPECT_EQ(out.sizeY, 12.0);
    EXPECT_FALSE(out.minMaxValid);
    EXPECT_TRUE(std::all_of(out.cells.begin(), out.cells.end(), [](Float v) { return v == 0.0; }));
    // After computing without a shader the operator is clean, so a missing shader does not cause
    // recomputation every time.
    EXPECT_FALSE(OperatorData(op)->IsOperatorDirty(op, doc, context));
    // A link to something that is no shader reads as no shader.
    op->GetDataInstanceRef().SetLink(SHADEROPERATOR_SHADER, terrain);
  }
}

TEST_F(ShaderOperatorTest, UniformWhiteGivesOneAndInvertedZero)
{
  BaseObject* op = AddShaderOperator(Xcolor);
  Shape(40, 30, 100.0, 80.0);
  ASSERT_TRUE(Compute(op).IsOk());
  // The colour shader's default white reads as height 1 in every cell.
  EXPECT_TRUE(std::all_of(Output(op).cells.begin(), Output(op).cells.end(), [](Float v) { return v == 1.0; }));
  op->GetDataInstanceRef().SetBool(SHADEROPERATOR_INVERT, true);
  ASSERT_TRUE(Compute(op).IsOk());
  EXPECT_TRUE(std::all_of(Output(op).cells.begin(), Output(op).cells.end(), [](Float v) { return v == 0.0; }));
}

TEST_F(ShaderOperatorTest, CellsLandOnTheTextureAsThePlacementSays)
{
  BaseShader* probe = nullptr;
  BaseObject* op = AddShaderOperator(ID_PROBE, &probe);
  struct Case
  {
    const char* name;
    Placement pl;
    Matrix parent;
  };
  Placement turned;
  turned.local = Turned(0.7, Vector(1.5, 1.0, 0.5), Vector(4.0, 2.0, -3.0));
  Placement offsets;
  offsets.offU = 0.25;
  offsets.offV = -0.5;
  offsets.lengthU = 2.0;
  offsets.lengthV = 0.5;
  Placement zeroLength;
  zeroLength.lengthU = 0.0;
  Placement grouped;
  grouped.local = Turned(-0.3, Vector(1.0), Vector(1.0, 0.0, 2.0));
  Placement mirrored;
  mirrored.lengthU = 0.4;
  mirrored.lengthV = 0.7;
  mirrored.offU = 0.3;
  mirrored.mirror = true;
  // The same parent goes into the placement as an inverse and into the context as a matrix, so the
  // reference and the operator see one group.
  const Matrix parent = Turned(1.1, Vector(2.0, 1.0, 2.0), Vector(-5.0, 1.0, 3.0));
  grouped.parentInverse = ~parent;
  const std::vector<Case> cases = {
    {"identity", Placement(), Matrix()},   {"turned and scaled", turned, Matrix()},
    {"offsets and lengths", offsets, Matrix()}, {"length 0", zeroLength, Matrix()},
    {"inside a group", grouped, parent},   {"mirrored", mirrored, Matrix()},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Shape runs per case so the probe's expected matrix and delta are set again. The parent
    // matrices are set after it.
    Shape(12, 7, 60.0, 35.0);
    context.parentMatrix = c.parent;
    context.parentMatrixInverse = ~c.parent;
    Apply(op, c.pl);
    ExpectPlacement(op, probe, c.pl);
  }
  // Length 0: every cell samples the middle of the texture in u.
  Apply(op, zeroLength);
  probe->GetDataInstanceRef().SetInt32(PROBE_QUANTITY, Q_U);
  context.parentMatrix = context.parentMatrixInverse = Matrix();
  ASSERT_TRUE(Compute(op).IsOk());
  for (Float v : Output(op).cells)
    EXPECT_NEAR(v, 0.5, 1e-15);
}

TEST_F(ShaderOperatorTest, WithoutTilingCellsOutsideTheWindowKeepZeroAndNothingWraps)
{
  BaseShader* probe = nullptr;
  BaseObject* op = AddShaderOperator(ID_PROBE, &probe);
  Shape(20, 10, 40.0, 20.0);
  Placement pl;
  pl.tile = false;
  pl.lengthU = 0.5;   // u spans -0.5 .. 1.5
  pl.offV = 0.3;      // v spans 0.3 .. 1.3
  Apply(op, pl);
  ExpectPlacement(op, probe, pl);
  // Q_ONE reads 1 in every sampled cell, so the output shows the window directly: 1 inside and 0
  // where the cell was skipped.
  probe->GetDataInstanceRef().SetInt32(PROBE_QUANTITY, Q_ONE);
  ASSERT_TRUE(Compute(op).IsOk());
  const Grid2D<Float>& out = Output(op);
  Int inside = 0;
  for (Int y = 0; y < out.height; ++y)
    for (Int x = 0; x < out.width; ++x)
    {
      const Bool skipped = ReferenceSample(pl, x, y, out.width, out.height, out.sizeX, out.sizeY).skipped;
      EXPECT_EQ(out.cells[y * out.width + x], skipped ? 0.0 : 1.0) << x << ", " << y;
      inside += skipped ? 0 : 1;
    }
  // The window must cut the grid, with some cells in and some out, or the test would prove nothing
  // about skipping.
  EXPECT_GT(inside, 0);
  EXPECT_LT(inside, out.cellCount);
  // The probe was last reset in SetUp, so these flags cover every computation of this test so far.
  // With tiling and mirroring off, that is flag 0 alone.
  EXPECT_EQ(g_probe.texflags, std::vector<Int32>{0});

  // Tiling on (and mirroring) passes the flags and samples every cell.
  pl.tile = true;
  pl.mirror = true;
  Apply(op, pl);
  // Cleared after the earlier computations so the flag and sample checks below see only this one.
  ResetProbe(context.terrainMatrix);
  ASSERT_TRUE(Compute(op).IsOk());
  // out still refers to the operator's grid, which now holds the new results.
  EXPECT_TRUE(std::all_of(out.cells.begin(), out.cells.end(), [](Float v) { return v == 1.0; }));
  EXPECT_EQ(g_probe.texflags, std::vector<Int32>{TEX_TILE | TEX_MIRROR});
  // One sample per cell: with tiling on no cell is skipped and none is sampled twice.
  EXPECT_EQ(g_probe.samples, out.cellCount);
}

TEST_F(ShaderOperatorTest, MirrorLeavesAnAxisOfZeroWidthAlone)
{
  BaseShader* probe = nullptr;
  BaseObject* op = AddShaderOperator(ID_PROBE, &probe);
  Shape(8, 8, 20.0, 20.0);
  // A grid mapping whose rows do not move along Z: the terrain plane has no depth to reflect at.
  context.gridToObjectMatrix.v2 = Vector();
  Placement pl;
  // Lengths of 0.5 double each position, so the positions reach past the ±10 half size that a
  // reflection would fold.
  pl.lengthU = 0.5;
  pl.lengthV = 0.5;
  pl.mirror = true;
  Apply(op, pl);
  probe->GetDataInstanceRef().SetInt32(PROBE_QUANTITY, Q_PZ);
  ASSERT_TRUE(Compute(op).IsOk());
  const Grid2D<Float>& out = Output(op);
  for (Int y = 0; y < out.height; ++y)
  {
    // For example, y = 0 gives 20 and y = 8 gives -20, both outside ±10, yet the expected values
    // are not reflected.
    const Float pz = (10.0 - static_cast<Float>(y) / 8.0 * 20.0) * 2.0;   // spans -20 .. 20, unreflected
    EXPECT_NEAR(out.cells[y * out.width], pz, 1e-12) << y;
  }
  probe->GetDataInstanceRef().SetInt32(PROBE_QUANTITY, Q_PX);
  ASSERT_TRUE(Compute(op).IsOk());
  for (Int x = 0; x < out.width; ++x)
  {
    const Float px = (static_cast<Float>(x) / 8.0 * 20.0 - 10.0) * 2.0;
    // X still has width, so it folds once. x = 8 gives 20, which reflects to 0, and x = 1 gives
    // -15, which reflects to -5.
    const Float reflected = px < -10.0 ? -20.0 - px : (px > 10.0 ? 20.0 - px : px);
    EXPECT_NEAR(out.cells[x], reflected, 1e-12) << x;
  }
}

TEST_F(ShaderOperatorTest, EveryThreadSamplesWithItsOwnSamplerAndTheResultDoesNotDependOnThreads)
{
  BaseShader* noise = nullptr;
  BaseObject* op = AddShaderOperator(Xnoise, &noise);
  // A grid of 301 x 201 points, large enough that the computation is spread over several threads.
  Shape(300, 200, 500.0, 400.0);
  ASSERT_TRUE(Compute(op).IsOk());
  const std::vector<Float> parallel(Output(op).cells.begin(), Output(op).cells.end());
  {
    // The scope makes the computation run on one thread, and its cells must match the parallel
    // ones exactly, cell by cell.
    SerialScope serial;
    ASSERT_TRUE(Compute(op).IsOk());
  }
  const std::vector<Float> serialCells(Output(op).cells.begin(), Output(op).cells.end());
  ASSERT_EQ(parallel.size(), serialCells.size());
  for (std::size_t i = 0; i < parallel.size(); ++i)
    ASSERT_TRUE(Same(parallel[i], serialCells[i])) << i;

  // The probe is added beside the noise shader, and the link is moved to it. The noise stays in
  // the list.
  BaseShader* probe = BaseShader::Alloc(ID_PROBE);
  ASSERT_TRUE(op->InsertShader(probe));
  op->GetDataInstanceRef().SetLink(SHADEROPERATOR_SHADER, probe);
  ResetProbe(context.terrainMatrix);
  ASSERT_TRUE(Compute(op).IsOk());
  EXPECT_EQ(g_probe.samples, Output(op).cellCount);
  EXPECT_EQ(g_probe.wrongThread, 0);
  EXPECT_EQ(g_probe.badRecords, 0);
  // One preparation and one release per computation, however many threads sampled.
  EXPECT_EQ(g_probe.inits, 1);
  EXPECT_EQ(g_probe.frees, 1);
}

TEST_F(ShaderOperatorTest, ChangesOfTheShadersSettingsMakeTheOperatorDirty)
{
  BaseShader* gradient = nullptr;
  BaseObject* op = AddShaderOperator(Xgradient, &gradient);
  Shape(4, 4, 10.0, 10.0);
  OGX::BaseTerrainOperatorData* data = OperatorData(op);
  // An operator that has never computed is dirty.
  EXPECT_TRUE(data->IsOperatorDirty(op, doc, context));   // never computed
  ASSERT_TRUE(Compute(op).IsOk());
  EXPECT_FALSE(data->IsOperatorDirty(op, doc, context));

  // The same gradient stored again (another instance, equal content): still clean.
  BaseContainer& bc = gradient->GetDataInstanceRef();
  const auto* stored = static_cast<const Gradient*>(bc.GetCustomData(GRADIENTSHADER_GRADIENT, CUSTOMDATATYPE_GRADIENT));
  ASSERT_NE(stored, nullptr);
  Gradient same;
  ASSERT_TRUE(stored->CopyTo(&same));
  // A different instance with equal content keeps the operator clean, so the comparison goes by
  // content, not identity.
  bc.SetData(GRADIENTSHADER_GRADIENT, GeData(same));
  EXPECT_FALSE(data->IsOperatorDirty(op, doc, context));

  // A knot moved: dirty until the next computation.
  GradientKnot k = same.GetKnot(1);
  k.pos = 0.75;
  ASSERT_TRUE(same.SetKnot(1, k));
  bc.SetData(GRADIENTSHADER_GRADIENT, GeData(same));
  EXPECT_TRUE(data->IsOperatorDirty(op, doc, context));
  // A changed shader setting asks for a full rebuild, not a lighter update.
  EXPECT_EQ(data->GetDirtyState(op, doc, context), OPERATORDIRTY::REBUILD);
  ASSERT_TRUE(Compute(op).IsOk());
  EXPECT_FALSE(data->IsOperatorDirty(op, doc, context));

  bc.SetInt32(GRADIENTSHADER_TYPE, GRADIENTSHADER_TYPE_V);
  EXPECT_TRUE(data->IsOperatorDirty(op, doc, context));
  // A link that stops resolving is a change too (the heights of the shader must not stay behind) until
  // the operator has computed without one; from then on, without a shader it is clean.
  op->GetDataInstanceRef().SetLink(SHADEROPERATOR_SHADER, nullptr);
  EXPECT_TRUE(data->IsOperatorDirty(op, doc, context));
  ASSERT_TRUE(Compute(op).IsOk());
  EXPECT_FALSE(data->IsOperatorDirty(op, doc, context));
}

TEST_F(ShaderOperatorTest, EverySetUpFailureReleasesEverythingAndNamesTheStep)
{
  BaseObject* op = AddShaderOperator(ID_PROBE);
  Shape(20, 20, 10.0, 10.0);
  // Shaped once, the output grid keeps its cells: from here on every allocation is the set-up's.
  ASSERT_TRUE(Compute(op).IsOk());
  // Node count after the first computation, which each failed run must return to.
  const Int nodes = host::GetLiveNodeCount();
  const std::vector<String> known = {
    "Illegal state: Failed to initialize volume data", "Illegal state: Failed to initialize camera",
    "Illegal state: Failed to attach volume data",     "Illegal state: Failed to allocate camera",
    "Illegal state: Failed to allocate volume data",   "Illegal state: Failed to allocate TexData",
    "Array allocation failed!",   // the sampler list
  };
  std::vector<String> seen;
  Int n = 1;
  // Run n fails the n-th allocation made during Compute. The loop ends at the first n where
  // Compute succeeds, which means every allocation of the set-up has had its turn to fail.
  for (;; ++n)
  {
    ResetProbe(context.terrainMatrix);
    Result<void> result;
    {
      host::ScopedAllocationFailure fail(n);
      result = Compute(op);
    }
    EXPECT_EQ(host::GetLiveVolumeDataCount(), _volumes) << n;
    EXPECT_EQ(host::GetLiveTexDataCount(), _textures) << n;
    EXPECT_EQ(host::GetLiveNodeCount(), nodes) << n;
    // Every preparation that happened was released, whichever step failed.
    EXPECT_EQ(g_probe.frees, g_probe.inits) << n;
    if (result.IsOk())
      break;
    const String text = result.GetError().GetText();
    // These messages carry a thread number, so they are matched by prefix and all recorded as one
    // entry.
    if (text.GetStd().starts_with("Could not allocate shader sampler for thread "))
    {
      EXPECT_EQ(result.GetError().GetKind(), ERRORKIND::OUT_OF_MEMORY);
      seen.push_back("sampler");
      continue;
    }
    seen.push_back(text);
  }
  EXPECT_GT(n, 3 * GetCurrentThreadCount());   // every sampler's steps were reached
  for (const String& message : known)
  {
    EXPECT_NE(std::find(seen.begin(), seen.end(), message), seen.end()) << message.GetStd();
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), String("sampler")), seen.end());

  // A shader that cannot be prepared: the error, and no FreeRender for a preparation that never was.
  BaseShader* probe = GetShaderOperatorShader(op, doc);
  probe->GetDataInstanceRef().SetBool(PROBE_FAILINIT, true);
  ResetProbe(context.terrainMatrix);
  const Result<void> failed = Compute(op);
  ASSERT_TRUE(failed.IsError());
  EXPECT_EQ(failed.GetError().GetText(), String("Illegal state: Shader init failed"));
  EXPECT_EQ(failed.GetError().GetKind(), ERRORKIND::ILLEGAL_STATE);
  // InitRender refused before counting, and the operator must not call FreeRender for it.
  EXPECT_EQ(g_probe.frees, 0);
  EXPECT_EQ(host::GetLiveVolumeDataCount(), _volumes);
  EXPECT_EQ(host::GetLiveNodeCount(), nodes);
}

// ---------------------------------------------------------------------------------------------------
// A terrain from an image

class ShaderTerrainTest : public ShaderOperatorTest
{
protected:
  void SetUp() override
  {
    ShaderOperatorTest::SetUp();
    // The real terrain object in place of the stand-in the operator fixture registers.
    BaseDocument::Free(doc);
    // The plugin, icon and registry state is cleared so that the terrain object and the shader
    // operator can be registered afresh.
    host::ResetPlugins();
    host::ResetIcons();
    ReleaseRegistryEntries();
    ASSERT_TRUE(RegisterTerrainObject(10));
    ASSERT_TRUE(RegisterShaderOperator(22));
    doc = BaseDocument::Alloc();
    terrain = BaseObject::Alloc(ID_OGX_TERRAINOBJECT);
    ASSERT_TRUE(doc->InsertObject(terrain, nullptr));
    // Each test writes its image under the system temp folder, and TearDown removes the folder
    // again.
    _tmp = std::filesystem::temp_directory_path() / "ogx_shaderoperator_terrain";
    std::filesystem::create_directories(_tmp);
  }
  void TearDown() override
  {
    // Removed before the base tear-down, which does not know about the folder.
    std::filesystem::remove_all(_tmp);
    ShaderOperatorTest::TearDown();
  }
  std::filesystem::path _tmp;
};

TEST_F(ShaderTerrainTest, AFloatTiffDrivesTheTerrainThroughTheBitmapShader)
{
  // 9 x 5 heights, one pixel per cell.
  constexpr Int32 W = 9, H = 5;
  std::vector<Float32> values;
  for (Int32 y = 0; y < H; ++y)
    for (Int32 x = 0; x < W; ++x)
      values.push_back(static_cast<Float32>(0.1 * x + 0.37 * y * y - 0.05 * x * y));
  BaseBitmap* bmp = BaseBitmap::Alloc();
  // A 32-bit grayscale bitmap, so each pixel holds one 4-byte float.
  ASSERT_EQ(bmp->Init(W, H, 32, INITBITMAPFLAGS::GRAYSCALE), IMAGERESULT::OK);
  for (Int32 y = 0; y < H; ++y)
    ASSERT_TRUE(bmp->SetPixelCnt(0, y, W, reinterpret_cast<const UChar*>(values.data() + y * W), 4, COLORMODE::GRAYf));
  const auto file = _tmp / "heights.tif";
  // 32-bit channels keep the floats in the file instead of quantising them.
  ASSERT_EQ(bmp->Save(Url(file), FILTER_TIF, SAVEBIT_32BITCHANNELS), IMAGERESULT::OK);
  BaseBitmap::Free(bmp);

  BaseContainer& tc = terrain->GetDataInstanceRef();
  // Resolutions of W-1 and H-1 cells give W x H points, one per pixel.
  tc.SetInt32(TERRAINOBJECT_RESOLUTION_X, W - 1);
  tc.SetInt32(TERRAINOBJECT_RESOLUTION_Z, H - 1);
  tc.SetFloat(TERRAINOBJECT_SIZE_X, 80.0);
  tc.SetFloat(TERRAINOBJECT_SIZE_Z, 40.0);
  // The image's folder is the document's: the shader names the file relative to it.
  doc->GetDataInstanceRef().SetString(DOCUMENT_PATH, String(_tmp.string()));
  BaseShader* bitmap = nullptr;
  BaseObject* op = AddShaderOperator(Xbitmap, &bitmap);
  bitmap->GetDataInstanceRef().SetString(BITMAPSHADER_FILENAME, "heights.tif");
  // Normal blending at height 10 means each terrain point is expected to be ten times its pixel's
  // value.
  op->GetDataInstanceRef().SetInt32(TERRAINOPERATOR_BLENDMODE, static_cast<Int32>(BLENDMODE::NORMAL));
  op->GetDataInstanceRef().SetFloat(TERRAINOPERATOR_HEIGHT, 10.0);

  HierarchyContext hh(doc, 1.0, nullptr, BUILDFLAGS::NONE);
  // Building the terrain's cache runs its operators, the shader operator among them, and fills the
  // terrain grid.
  ASSERT_NE(host::BuildObjectCache(terrain, &hh), nullptr);
  const Grid2D<Float>& grid = terrain->GetNodeData<TerrainObject>()->GetTerrain();
  ASSERT_EQ(grid.width, W);
  ASSERT_EQ(grid.height, H);
  for (Int32 i = 0; i < W * H; ++i)
    EXPECT_NEAR(grid.cells[i], 10.0 * values[static_cast<std::size_t>(i)], 1e-12) << i;
}
} // namespace
