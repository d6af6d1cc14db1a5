/*
 * Tests plane mesh building and the collapse of an object to its current state. The plane tests
 * call CreatePlaneGeometry in each tessellation mode and compare points, polygons and per-polygon
 * UVWs with hand-worked layouts and with a formula reference. They also check that the thread
 * count, heights and the streaming row writer leave the layout unchanged, and that bad sizes,
 * oversize counts, failed allocations, refused write access and a thread break each give a fixed
 * error without leaving nodes alive. The CurrentStateTest group registers a generator plugin in
 * SetUp, then checks that CurrentStateToObject returns a detached object with the input's global
 * matrix and leaves the input as it was. Leak checks compare host::GetLiveNodeCount with the
 * fixture's _live value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "common/ogx_geometry.h"
#include "host/core/alloc.h"
#include "host/geometry/modeling.h"
#include "host/scene/hierarchy.h"
#include "host/scene/plugins.h"
#include "support/scene_fixture.h"
#include "support/test_support.h"

namespace
{
// Plugin ID registered in CurrentStateTest::SetUp; objects allocated with this type get their
// cache from TriangleGenerator::BuildCache.
constexpr Int32 ID_TESTGENERATOR = 1059902;
// Compared exactly with the library's error text, so any change to that wording fails these tests.
constexpr const char* kZeroMessage = "A size or segments parameter is 0!";
constexpr const char* kCommandMessage = "An error occurred while executing MCOMMAND_CURRENTSTATETOOBJECT!";

// A generator with a one-triangle cache whose local matrix is not the identity.
class TriangleGenerator : public ObjectData
{
public:
  // Factory handed to RegisterObjectPlugin; the host calls it for every object of
  // ID_TESTGENERATOR.
  static NodeData* Alloc() { return NewObj<TriangleGenerator>(); }
  BaseObject* BuildCache(BaseObject* op, HierarchyContext* hh) override
  {
    // Reuses the existing cache when CheckCache reports no rebuild and the data is not dirty. The
    // collapse test depends on this, because it expects gen->GetCache() to be the same pointer
    // after CurrentStateToObject.
    if (!op->CheckCache(hh) && !op->IsDirty(DIRTYFLAGS::DATA))
      return op->GetCache(hh);
    PolygonObject* mesh = PolygonObject::Alloc(3, 1);
    if (!mesh)
      return nullptr;
    // Point 1's x comes from parameter 1000, defaulting to 1.0; the collapse test sets it to 3 and
    // expects (3, 0, 0) in the result.
    mesh->GetPointW()[1] = Vector(op->GetDataInstance()->GetFloat(1000, 1.0), 0, 0);
    mesh->GetPolygonW()[0] = CPolygon(0, 1, 2);
    // The cache gets a non-identity local matrix (offset y 5). The collapse test then checks that
    // the result's global matrix equals the generator's, so it is not built from this cache
    // matrix.
    mesh->SetMl(Matrix(Vector(0, 5, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
    return mesh;
  }
};

using GeometryTest = LeakCheckedSceneTest;

// Owning wrapper around CreatePlaneGeometry. On error it records a non-fatal failure with the
// library's message and returns null, so callers still need ASSERT_NE before dereferencing.
ObjPtr Plane(Float sx, Float sy, Int32 segX, Int32 segY, PLANETESSELATIONMODE mode, Bool uvw = true,
             HostThread* thread = nullptr)
{
  Result<PolygonObject*> r = CreatePlaneGeometry(sx, sy, segX, segY, mode, uvw, thread);
  EXPECT_TRUE(r.IsOk()) << (r.IsOk() ? "" : r.GetError().GetMessage().c_str());
  return ObjPtr(r.IsOk() ? r.GetValue() : nullptr);
}

// An ASSERT inside a void helper only returns from the helper: if r is not an error, the kind and
// message checks are skipped, but the calling test keeps running.
void ExpectError(const Result<PolygonObject*>& r, ERRORKIND kind, const char* message)
{
  ASSERT_TRUE(r.IsError()) << message;
  EXPECT_EQ(r.GetError().GetKind(), kind) << message;
  EXPECT_EQ(r.GetError().GetMessage(), message);
}

// Copies the UVW entries in polygon order; an object without a UVW tag yields an empty vector, so
// comparing it with an expected list fails visibly.
std::vector<UVWStruct> Uvws(BaseObject* op)
{
  std::vector<UVWStruct> out;
  const UVWTag* tag = static_cast<const UVWTag*>(op->GetTag(Tuvw));
  if (tag)
    for (Int32 i = 0; i < tag->GetDataCount(); ++i)
      out.push_back(tag->GetSlow(i));
  return out;
}

// The static_cast assumes op really is a polygon object; every caller passes a plane built by
// CreatePlaneGeometry.
std::vector<CPolygon> Polygons(BaseObject* op)
{
  const PolygonObject* p = static_cast<const PolygonObject*>(op);
  return std::vector<CPolygon>(p->GetPolygonR(), p->GetPolygonR() + p->GetPolygonCount());
}

// Builds one polygon's UVWs from (u, v) pairs for corners a, b, c and d, with w always 0.
UVWStruct Uv(Float au, Float av, Float bu, Float bv, Float cu, Float cv, Float du, Float dv)
{
  return UVWStruct(Vector(au, av, 0), Vector(bu, bv, 0), Vector(cu, cv, 0), Vector(du, dv, 0));
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Layouts

TEST_F(GeometryTest, OneCellInEveryMode)
{
  // 1 x 1 segments, size 2 x 4: the four corners and the cell's polygons.
  struct Case
  {
    const char* name;
    PLANETESSELATIONMODE mode;
    std::vector<CPolygon> polygons;
    std::vector<UVWStruct> uvws;
  };
  // Size 2 x 4 puts x at ±1 and z at ±2, with point 0 at the top left (z +2) and v 0 on that row.
  // A quad is stored as b, d, c, a = {1, 3, 2, 0}. TRIS1 cuts along the 0–3 diagonal and TRIS2
  // along 1–2. Triangles repeat c in d and leave UVW d at zero. Modes 7 and -1 are out of range
  // and fall back to the quad layout.
  const Case cases[] = {
    {"quads", PLANETESSELATIONMODE::QUADS, {{1, 3, 2, 0}}, {Uv(1, 0, 1, 1, 0, 1, 0, 0)}},
    {"tris1", PLANETESSELATIONMODE::TRIS1, {{0, 1, 3, 3}, {3, 2, 0, 0}},
     {Uv(0, 0, 1, 0, 1, 1, 0, 0), Uv(1, 1, 0, 1, 0, 0, 0, 0)}},
    {"tris2", PLANETESSELATIONMODE::TRIS2, {{1, 2, 0, 0}, {1, 3, 2, 2}},
     {Uv(1, 0, 0, 1, 0, 0, 0, 0), Uv(1, 0, 1, 1, 0, 1, 0, 0)}},
    {"mode 7 builds quads", static_cast<PLANETESSELATIONMODE>(7), {{1, 3, 2, 0}}, {Uv(1, 0, 1, 1, 0, 1, 0, 0)}},
    {"mode -1 builds quads", static_cast<PLANETESSELATIONMODE>(-1), {{1, 3, 2, 0}}, {Uv(1, 0, 1, 1, 0, 1, 0, 0)}},
  };
  for (const Case& c : cases)
  {
    ObjPtr op = Plane(2.0, 4.0, 1, 1, c.mode);
    ASSERT_NE(op, nullptr) << c.name;
    const PolygonObject* p = static_cast<const PolygonObject*>(op.get());
    ASSERT_EQ(p->GetPointCount(), 4) << c.name;
    // Points are row-major: row 0 lies at +z and row 1 at -z, with x rising within each row.
    EXPECT_EQ(p->GetPointR()[0], Vector(-1, 0, 2)) << c.name;
    EXPECT_EQ(p->GetPointR()[1], Vector(1, 0, 2)) << c.name;
    EXPECT_EQ(p->GetPointR()[2], Vector(-1, 0, -2)) << c.name;
    EXPECT_EQ(p->GetPointR()[3], Vector(1, 0, -2)) << c.name;
    EXPECT_EQ(Polygons(op.get()), c.polygons) << c.name;
    EXPECT_EQ(Uvws(op.get()), c.uvws) << c.name;
  }
}

TEST_F(GeometryTest, TwoByOneCellsInEveryMode)
{
  // segX 2, segY 1, size 4 x 2: points row 0 (z +1) 0 1 2, row 1 (z -1) 3 4 5. Cell 0: a 0, b 1, c 3,
  // d 4; cell 1: a 1, b 2, c 4, d 5. u steps by 0.5, v by 1.
  struct Case
  {
    const char* name;
    PLANETESSELATIONMODE mode;
    std::vector<CPolygon> polygons;
    std::vector<UVWStruct> uvws;
  };
  // Per cell: quads are (b, d, c, a); TRIS1 is (a, b, d), (d, c, a); TRIS2 is (b, c, a), (b, d,
  // c). Cell 0 under TRIS2 gives {1, 3, 0} and {1, 4, 3}. A cell's polygons sit next to each
  // other, in cell order.
  const Case cases[] = {
    {"quads",
     PLANETESSELATIONMODE::QUADS,
     {{1, 4, 3, 0}, {2, 5, 4, 1}},
     {Uv(.5, 0, .5, 1, 0, 1, 0, 0), Uv(1, 0, 1, 1, .5, 1, .5, 0)}},
    {"tris1",
     PLANETESSELATIONMODE::TRIS1,
     {{0, 1, 4, 4}, {4, 3, 0, 0}, {1, 2, 5, 5}, {5, 4, 1, 1}},
     {Uv(0, 0, .5, 0, .5, 1, 0, 0), Uv(.5, 1, 0, 1, 0, 0, 0, 0), Uv(.5, 0, 1, 0, 1, 1, 0, 0),
      Uv(1, 1, .5, 1, .5, 0, 0, 0)}},
    {"tris2",
     PLANETESSELATIONMODE::TRIS2,
     {{1, 3, 0, 0}, {1, 4, 3, 3}, {2, 4, 1, 1}, {2, 5, 4, 4}},
     {Uv(.5, 0, 0, 1, 0, 0, 0, 0), Uv(.5, 0, .5, 1, 0, 1, 0, 0), Uv(1, 0, .5, 1, .5, 0, 0, 0),
      Uv(1, 0, 1, 1, .5, 1, 0, 0)}},
  };
  // The cell size is 4 / 2 = 2 in x and 2 / 1 = 2 in z, so x runs -2, 0, 2 and z runs +1, -1.
  const std::vector<Vector> points = {{-2, 0, 1}, {0, 0, 1}, {2, 0, 1}, {-2, 0, -1}, {0, 0, -1}, {2, 0, -1}};
  for (const Case& c : cases)
  {
    ObjPtr op = Plane(4.0, 2.0, 2, 1, c.mode);
    ASSERT_NE(op, nullptr) << c.name;
    const PolygonObject* p = static_cast<const PolygonObject*>(op.get());
    EXPECT_EQ(std::vector<Vector>(p->GetPointR(), p->GetPointR() + p->GetPointCount()), points) << c.name;
    EXPECT_EQ(Polygons(op.get()), c.polygons) << c.name;
    EXPECT_EQ(Uvws(op.get()), c.uvws) << c.name;
  }
}

TEST_F(GeometryTest, LargerPlanesMatchAReferenceAndDoNotDependOnThreads)
{
  // 100 x 99 segments (10100 points) runs on all threads, 99 x 99 (10000) on the calling thread.
  EXPECT_EQ(PlaneGeometryLoopThreads(10000), 1);
  EXPECT_EQ(PlaneGeometryLoopThreads(10001), 0);
  // 100 x 99 is 101 * 100 = 10100 points, just over the cut-over; 99 x 99 is exactly 10000; 3 x 7
  // is a small non-square plane.
  for (auto [segX, segY] : {std::pair<Int32, Int32>{100, 99}, {99, 99}, {3, 7}})
    for (PLANETESSELATIONMODE mode :
         {PLANETESSELATIONMODE::QUADS, PLANETESSELATIONMODE::TRIS1, PLANETESSELATIONMODE::TRIS2})
    {
      const Float sx = 250.0;
      const Float sy = 130.0;
      ObjPtr parallel = Plane(sx, sy, segX, segY, mode);
      ObjPtr serial;
      {
        // While this scope is alive the build runs on the calling thread only, which gives the
        // serial result to compare with.
        SerialScope one;
        serial = Plane(sx, sy, segX, segY, mode);
      }
      ASSERT_NE(parallel, nullptr);
      ASSERT_NE(serial, nullptr);
      const PolygonObject* p = static_cast<const PolygonObject*>(parallel.get());
      const PolygonObject* s = static_cast<const PolygonObject*>(serial.get());
      const Bool tris = mode != PLANETESSELATIONMODE::QUADS;
      ASSERT_EQ(p->GetPointCount(), (segX + 1) * (segY + 1));
      ASSERT_EQ(p->GetPolygonCount(), segX * segY * (tris ? 2 : 1));
      EXPECT_EQ(Polygons(parallel.get()), Polygons(serial.get()));
      EXPECT_EQ(Uvws(parallel.get()), Uvws(serial.get()));
      for (Int32 i = 0; i < p->GetPointCount(); ++i)
        ASSERT_TRUE(Same(p->GetPointR()[i], s->GetPointR()[i])) << i;

      // Reference: every point at its cell position, every polygon corner's UVW is its point's (u, v).
      const std::vector<UVWStruct> uvws = Uvws(parallel.get());
      // Reference formula for point (i, j): x = -sx/2 + sx*i/segX and z = sy/2 - sy*j/segY. For 3
      // x 7, i 1 gives x = -125 + 83.33 = -41.67.
      for (Int32 j = 0; j <= segY; ++j)
        for (Int32 i = 0; i <= segX; ++i)
        {
          const Vector& pt = p->GetPointR()[(segX + 1) * j + i];
          EXPECT_NEAR(pt.x, -sx / 2 + sx * i / segX, 1e-9);
          EXPECT_EQ(pt.y, 0.0);
          EXPECT_NEAR(pt.z, sy / 2 - sy * j / segY, 1e-9);
        }
      auto uvOf = [&](Int32 index) {
        // Turns a point index into (column / segX, row / segY). With segX 3, index 5 is column 1,
        // row 1, which gives (1/3, 1/7).
        return Vector(Float(index % (segX + 1)) / segX, Float(index / (segX + 1)) / segY, 0.0);
      };
      // Counts how often each point appears as corner a, b or c; corner d is not counted, even for
      // quads.
      std::vector<Int> cornerUse(static_cast<std::size_t>(p->GetPointCount()), 0);
      for (Int32 n = 0; n < p->GetPolygonCount(); ++n)
      {
        const CPolygon& poly = p->GetPolygonR()[n];
        const UVWStruct& uv = uvws[static_cast<std::size_t>(n)];
        const std::pair<Int32, Vector> corners[] = {{poly.a, uv.a}, {poly.b, uv.b}, {poly.c, uv.c}};
        for (const auto& [index, value] : corners)
        {
          EXPECT_NEAR((value - uvOf(index)).GetLength(), 0.0, 1e-12) << n;
          ++cornerUse[static_cast<std::size_t>(index)];
        }
        if (tris)
        {
          // A triangle stores c again in d and leaves UVW d at the zero vector.
          EXPECT_EQ(poly.d, poly.c);
          EXPECT_EQ(uv.d, Vector());
        }
        else
        {
          EXPECT_NEAR((uv.d - uvOf(poly.d)).GetLength(), 0.0, 1e-12) << n;
        }
      }
      // Every cell corner is used: 4 corners per quad cell, 6 per triangle pair (as a, b, c).
      Int total = 0;
      for (Int u : cornerUse)
        total += u;
      // Each quad adds 3 counted corners and each triangle pair adds 6. For 3 x 7 quads that is 21
      // * 3 = 63.
      EXPECT_EQ(total, static_cast<Int>(segX) * segY * (tris ? 6 : 3));
    }
}

TEST_F(GeometryTest, WithHeightsThePointsTakeThemAndNothingElseChanges)
{
  // The heights form is the plane with point i raised to heights[i]: the same x and z, polygons and UVWs,
  // on one thread and on all (100 x 99 segments).
  for (auto [segX, segY] : {std::pair<Int32, Int32>{100, 99}, {4, 3}})
    for (PLANETESSELATIONMODE mode :
         {PLANETESSELATIONMODE::QUADS, PLANETESSELATIONMODE::TRIS1, PLANETESSELATIONMODE::TRIS2})
    {
      std::vector<Float> heights(static_cast<std::size_t>((segX + 1) * (segY + 1)));
      for (std::size_t i = 0; i < heights.size(); ++i)
        heights[i] = std::sin(0.37 * static_cast<Float>(i)) * 40.0 - 3.0;
      ObjPtr flat = Plane(250.0, 130.0, segX, segY, mode);
      auto raise = [&] {
        // heights is the optional last argument: one value per point, in point order, (segX + 1) *
        // (segY + 1) values in all.
        Result<PolygonObject*> r = CreatePlaneGeometry(250.0, 130.0, segX, segY, mode, true, nullptr, heights.data());
        EXPECT_TRUE(r.IsOk());
        return ObjPtr(r.IsOk() ? r.GetValue() : nullptr);
      };
      ObjPtr onAllThreads = raise();
      ObjPtr onOneThread;
      {
        SerialScope one;
        onOneThread = raise();
      }
      for (const ObjPtr* made : {&onAllThreads, &onOneThread})
      {
        BaseObject* raised = made->get();
        ASSERT_NE(raised, nullptr);
        const PolygonObject* f = static_cast<const PolygonObject*>(flat.get());
        const PolygonObject* h = static_cast<const PolygonObject*>(raised);
        ASSERT_EQ(h->GetPointCount(), f->GetPointCount());
        // x and z must match the flat plane, and y must equal that point's height.
        for (Int32 i = 0; i < h->GetPointCount(); ++i)
          ASSERT_TRUE(Same(h->GetPointR()[i], Vector(f->GetPointR()[i].x, heights[static_cast<std::size_t>(i)],
                                                     f->GetPointR()[i].z)))
            << i;
        EXPECT_EQ(Polygons(raised), Polygons(flat.get()));
        EXPECT_EQ(Uvws(raised), Uvws(flat.get()));
      }
    }
}

TEST_F(GeometryTest, RowsWrittenPastTheCachesAreTheSame)
{
  // Planes of 32 MB and more are written a chunk at a time with stores that bypass the caches. The rows
  // of such a job against the plain rows, every mode, with and without heights and UVWs, over rows of
  // several chunks and a short last one (130 segments: 131 columns).
  EXPECT_TRUE(PlaneGeometryStreams(1001 * 1001, 1000 * 1000, true));
  EXPECT_TRUE(PlaneGeometryStreams(1200 * 1200, 1199 * 1199, false));
  EXPECT_FALSE(PlaneGeometryStreams(101 * 100, 100 * 99, true));
  const Int32 segX = 130;
  const Int32 segY = 3;
  std::vector<Float> heights(static_cast<std::size_t>((segX + 1) * (segY + 1)));
  for (std::size_t i = 0; i < heights.size(); ++i)
    heights[i] = std::cos(0.11 * static_cast<Float>(i)) * 7.0;
  for (PLANETESSELATIONMODE mode :
       {PLANETESSELATIONMODE::QUADS, PLANETESSELATIONMODE::TRIS1, PLANETESSELATIONMODE::TRIS2,
        static_cast<PLANETESSELATIONMODE>(7)})
    for (const Bool withHeights : {false, true})
      for (const Bool withUvws : {false, true})
      {
        // One polygon per cell for quads and for mode 7, which builds quads; two per cell
        // otherwise. Here that is 390 or 780.
        const std::size_t polygons = static_cast<std::size_t>(segX * segY * (mode == PLANETESSELATIONMODE::QUADS ||
                                                                               static_cast<Int32>(mode) == 7
                                                                             ? 1
                                                                             : 2));
        struct Made
        {
          std::vector<Vector> points;
          std::vector<CPolygon> polygons;
          std::vector<UVWStruct> uvws;
        };
        auto make = [&](Bool stream) {
          // Both runs start from the same sentinel-filled buffers, so any difference between them
          // can only come from what the rows job writes.
          Made m{std::vector<Vector>(heights.size(), Vector(-1.0)), std::vector<CPolygon>(polygons, CPolygon(-1, -1, -1)),
                 {}};
          // The tag holds one entry per polygon. Without UVWs both the tag and uvwHandle stay
          // null, and the rows job then writes no UVWs.
          BaseTag* tag = withUvws ? UVWTag::Alloc(static_cast<Int32>(polygons)) : nullptr;
          UVWTag* uvwTag = static_cast<UVWTag*>(tag);
          PlaneGeometryRowsJob job;
          job.points = m.points.data();
          job.polygons = m.polygons.data();
          job.sizeX = 260.0;
          job.sizeY = 30.0;
          job.segX = segX;
          job.segY = segY;
          // These derived fields are filled in by hand and must agree with the sizes: 260 / 130 =
          // 2 and 30 / 3 = 10.
          job.cellSizeX = job.sizeX / segX;
          job.cellSizeY = job.sizeY / segY;
          job.inverseSegX = 1.0 / segX;
          job.inverseSegY = 1.0 / segY;
          job.mode = mode;
          job.uvwTag = uvwTag;
          job.uvwHandle = uvwTag ? uvwTag->GetDataAddressW() : nullptr;
          job.heights = withHeights ? heights.data() : nullptr;
          job.stream = stream;
          // One call per point row, rows 0 to segY inclusive, so 4 calls for segY 3.
          for (Int32 j = 0; j <= segY; ++j)
            CreatePlaneGeometryRows(job, j);
          if (uvwTag)
            for (Int32 n = 0; n < uvwTag->GetDataCount(); ++n)
              m.uvws.push_back(uvwTag->GetSlow(n));
          // The entries are copied out first because the tag is freed before make returns.
          BaseTag::Free(tag);
          return m;
        };
        const Made plain = make(false);
        const Made streamed = make(true);
        for (std::size_t i = 0; i < plain.points.size(); ++i)
          ASSERT_TRUE(Same(streamed.points[i], plain.points[i])) << i;
        EXPECT_EQ(streamed.polygons, plain.polygons);
        EXPECT_EQ(streamed.uvws, plain.uvws);
      }
}

TEST_F(GeometryTest, TagsOfThePlane)
{
  // TRIS1 with 4 x 3 cells gives 12 * 2 = 24 polygons and 5 * 4 = 20 points.
  ObjPtr withUvw = Plane(10.0, 10.0, 4, 3, PLANETESSELATIONMODE::TRIS1, true);
  ObjPtr without = Plane(10.0, 10.0, 4, 3, PLANETESSELATIONMODE::TRIS1, false);
  ASSERT_NE(withUvw, nullptr);
  ASSERT_NE(without, nullptr);
  EXPECT_EQ(without->GetTag(Tuvw), nullptr);
  const UVWTag* uvw = static_cast<const UVWTag*>(withUvw->GetTag(Tuvw));
  ASSERT_NE(uvw, nullptr);
  EXPECT_EQ(uvw->GetDataCount(), 24);   // one entry per polygon
  // The memory figure the terrain object reports walks exactly these tags.
  Int tags = 0;
  Int bytes = 0;
  for (BaseTag* t = withUvw->GetFirstTag(); t; t = t->GetNext())
  {
    ++tags;
    if (t->IsInstanceOf(Tvariable))
      bytes += static_cast<const VariableTag*>(t)->GetDataCount() * static_cast<const VariableTag*>(t)->GetDataSize();
  }
  // Three tags, whose data sizes are 20 points * 24 bytes, 24 polygons * 16 bytes and 24 UVW
  // entries * 96 bytes: 480 + 384 + 2304 = 3168.
  EXPECT_EQ(tags, 3);
  EXPECT_EQ(bytes, 20 * 24 + 24 * 16 + 24 * 96);
}

// ---------------------------------------------------------------------------------------------------
// Refusals and failures

TEST_F(GeometryTest, SizesAndSegmentsOfZeroOrBelowAreRefusedBeforeAnyAllocation)
{
  struct Case
  {
    Float sx, sy;
    Int32 segX, segY;
  };
  const Float inf = std::numeric_limits<Float>::infinity();
  // Zero, negative, NaN, infinite and minimum-Int32 inputs all give the same message.
  const Case cases[] = {{0.0, 1.0, 1, 1},  {1.0, 0.0, 1, 1},  {1.0, 1.0, 0, 1},   {1.0, 1.0, 1, 0},
                        {-1.0, 1.0, 1, 1}, {1.0, -5.0, 1, 1}, {1.0, 1.0, -1, 1},  {1.0, 1.0, 1, -3},
                        {std::nan(""), 1.0, 1, 1}, {1.0, inf, 1, 1}, {1.0, 1.0, std::numeric_limits<Int32>::min(), 1}};
  for (const Case& c : cases)
  {
    // An unchanged allocation count shows that the refusal comes before anything is allocated.
    const Int allocations = host::GetAllocationCount();
    ExpectError(CreatePlaneGeometry(c.sx, c.sy, c.segX, c.segY, PLANETESSELATIONMODE::QUADS, true, nullptr),
                ERRORKIND::ILLEGAL_ARGUMENT, kZeroMessage);
    EXPECT_EQ(host::GetAllocationCount(), allocations);
  }
}

TEST_F(GeometryTest, CountsBeyondThe32BitRangeAreRefused)
{
  struct Case
  {
    const char* name;
    Int32 segX, segY;
    PLANETESSELATIONMODE mode;
  };
  const Case cases[] = {
    // (65536 + 1)² wraps to 131073 in 32 bits: a small object that the rows would overrun.
    {"points wrap", 65536, 65536, PLANETESSELATIONMODE::QUADS},
    {"points just above", 46340, 46340, PLANETESSELATIONMODE::QUADS},   // 46341² = 2147488281
    {"largest segments", std::numeric_limits<Int32>::max(), std::numeric_limits<Int32>::max(),
     PLANETESSELATIONMODE::QUADS},
    // 40001 x 30001 points fit; 2 x 40000 x 30000 triangles do not.
    {"triangles", 40000, 30000, PLANETESSELATIONMODE::TRIS1},
    {"triangles 2", 40000, 30000, PLANETESSELATIONMODE::TRIS2},
  };
  // Other cases: 46341² = 2147488281 is over 2147483647, and with Int32 max segments segX + 1
  // itself is out of range. For triangles, 40001 * 30001 = 1200070001 points fit, but 2 * 40000 *
  // 30000 = 2.4e9 polygons do not.
  for (const Case& c : cases)
  {
    const Int allocations = host::GetAllocationCount();
    const Result<PolygonObject*> r = CreatePlaneGeometry(100.0, 100.0, c.segX, c.segY, c.mode, true, nullptr);
    ASSERT_TRUE(r.IsError()) << c.name;
    EXPECT_EQ(r.GetError().GetKind(), ERRORKIND::ILLEGAL_ARGUMENT) << c.name;
    EXPECT_EQ(r.GetError().GetMessage(), "The plane's point or polygon count exceeds the host's limit!") << c.name;
    EXPECT_EQ(host::GetAllocationCount(), allocations) << c.name;
  }
}

TEST_F(GeometryTest, EveryAllocationFailureIsReportedAndFreesThePartialObject)
{
  const std::set<String> allowed = {"Could not allocate PolygonObject!", "Could not allocate UVWTag!"};
  std::set<String> seen;
  // Each pass makes the n-th allocation fail, so every allocation site is hit once. The loop ends
  // at the first build that succeeds, and the limit of 50 stops a build that never does.
  Int n = 1;
  for (;; ++n)
  {
    ASSERT_LT(n, 50) << "the build never succeeded";
    Result<PolygonObject*> r = [&] {
      host::ScopedAllocationFailure fail(n);
      return CreatePlaneGeometry(10.0, 10.0, 3, 3, PLANETESSELATIONMODE::TRIS2, true, nullptr);
    }();
    if (r.IsOk())
    {
      BaseObject* o = r.GetValue();
      BaseObject::Free(o);
      break;
    }
    EXPECT_EQ(allowed.count(r.GetError().GetMessage()), 1u) << r.GetError().GetMessage().c_str();
    // A failed UVWTag allocation is reported as NULLPTR; a failed object allocation is reported as
    // OUT_OF_MEMORY.
    EXPECT_EQ(r.GetError().GetMessage() == "Could not allocate UVWTag!" ? ERRORKIND::NULLPTR : ERRORKIND::OUT_OF_MEMORY,
              r.GetError().GetKind());
    seen.insert(r.GetError().GetMessage());
    // After every failed build, the live node count must be back to the fixture's baseline.
    EXPECT_EQ(host::GetLiveNodeCount(), _live) << "failure " << n << " left nodes alive";
  }
  // Both failure paths must have been reached at least once.
  EXPECT_EQ(seen, allowed);
}

TEST_F(GeometryTest, MissingHostArraysAreNullPointerErrors)
{
  struct Case
  {
    Int32 refusedTag;
    const char* message;
  };
  const Case cases[] = {
    {Tpolygon, "PolygonObject::GetPolygonW() failed!"},
    {Tpoint, "PolygonObject::GetPointW() failed!"},
    {Tuvw, "Could not allocate UVWTag!"},
  };
  for (const Case& c : cases)
  {
    // Refusing write access for one tag type makes that stage fail. A refused Tuvw is reported as
    // a failed UVWTag allocation.
    host::SetWriteAccessRefused(c.refusedTag, true);
    ExpectError(CreatePlaneGeometry(10.0, 10.0, 2, 2, PLANETESSELATIONMODE::QUADS, true, nullptr), ERRORKIND::NULLPTR,
                c.message);
    // The refusal is lifted before the next case so that it affects only this one.
    host::SetWriteAccessRefused(c.refusedTag, false);
    EXPECT_EQ(host::GetLiveNodeCount(), _live) << c.message;
  }
  // Without UVWs the UVW refusal does not matter.
  host::SetWriteAccessRefused(Tuvw, true);
  // With uvw false no UVW tag is requested, so the refusal set above cannot stop the build.
  EXPECT_NE(Plane(10.0, 10.0, 2, 2, PLANETESSELATIONMODE::QUADS, false), nullptr);
}

TEST_F(GeometryTest, ABreakCancelsTheRowsAndFreesTheObject)
{
  HostThread thread;
  // No break: the rows test the thread only where row AND 999 is non-zero (rows 1 to 10 but 8).
  {
    // Rows 0 to 10 of a 10 x 10 plane: 0 & 999 and 8 & 999 are both 0, so 9 rows test the thread.
    ObjPtr op = Plane(10.0, 10.0, 10, 10, PLANETESSELATIONMODE::QUADS, true, &thread);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(thread.GetTestCount(), 9);
  }
  thread.SetBreak();
  // 10 x 10 has 121 points and 200 x 150 has 201 * 151 = 30351. Both must cancel and free the
  // partial object.
  for (auto [segX, segY] : {std::pair<Int32, Int32>{10, 10}, {200, 150}})
  {
    ExpectError(CreatePlaneGeometry(10.0, 10.0, segX, segY, PLANETESSELATIONMODE::TRIS1, true, &thread),
                ERRORKIND::UNEXPECTED, "CreatePlaneGeometry() cancelled!");
    EXPECT_EQ(host::GetLiveNodeCount(), _live);
  }
  // A plane of one row (segY 0 is refused, so one cell row: rows 0 and 1): row 1 still tests.
  ExpectError(CreatePlaneGeometry(10.0, 10.0, 4, 1, PLANETESSELATIONMODE::QUADS, false, &thread),
              ERRORKIND::UNEXPECTED, "CreatePlaneGeometry() cancelled!");
}

TEST_F(GeometryTest, ACancelledRowIsStillFilled)
{
  // The worker fills its row before it reports the break, so the loop's other rows never see a
  // half-written neighbour.
  PlaneGeometryRowsJob job;
  // The -7 sentinels show which points the worker actually writes.
  std::vector<Vector> points(6, Vector(-7.0));
  std::vector<CPolygon> polygons(2, CPolygon(-1, -1, -1, -1));
  job.points = points.data();
  job.polygons = polygons.data();
  job.sizeX = 4.0;
  job.sizeY = 2.0;
  job.segX = 2;
  job.segY = 1;
  // Derived fields set by hand: 4 / 2 = 2, 2 / 1 = 2, 1 / 2 = 0.5 and 1 / 1 = 1.
  job.cellSizeX = 2.0;
  job.cellSizeY = 2.0;
  job.inverseSegX = 0.5;
  job.inverseSegY = 1.0;
  HostThread thread;
  thread.SetBreak();
  job.thread = &thread;
  const Result<void> row0 = CreatePlaneGeometryRowsWorker(job, 0);   // skipped by the mask
  EXPECT_TRUE(row0.IsOk());
  // Row 1 & 999 is non-zero, so this row checks the break and reports the cancellation.
  const Result<void> row1 = CreatePlaneGeometryRowsWorker(job, 1);
  ASSERT_TRUE(row1.IsError());
  EXPECT_EQ(row1.GetError().GetMessage(), "CreatePlaneGeometry() cancelled!");
  // Row 1 writes points 3 to 5 at z -1 and the quads between rows 0 and 1. Polygon 1 is cell 1's
  // (b, d, c, a), the same quad as in TwoByOneCellsInEveryMode.
  EXPECT_EQ(points[3], Vector(-2, 0, -1));
  EXPECT_EQ(points[5], Vector(2, 0, -1));
  EXPECT_EQ(polygons[1], CPolygon(2, 5, 4, 1));
}

// ---------------------------------------------------------------------------------------------------
// Current state to object

class CurrentStateTest : public GeometryTest
{
protected:
  void SetUp() override
  {
    GeometryTest::SetUp();
    // An ASSERT in SetUp fails the fixture, so the test body does not run if registration fails.
    ASSERT_TRUE(RegisterObjectPlugin(ID_TESTGENERATOR, "Triangle generator", OBJECT_GENERATOR,
                                     TriangleGenerator::Alloc, "otrianglegenerator", nullptr, 0));
  }
};

TEST_F(CurrentStateTest, AGeneratorCollapsesToItsCacheWithTheInputsGlobalMatrix)
{
  BaseDocument* doc = BaseDocument::Alloc();
  BaseObject* parent = BaseObject::Alloc(Onull);
  // The null parent shifts x by 10, and the generator adds its own rotation and z offset, so the
  // global and local matrices differ.
  parent->SetMl(Matrix(Vector(10, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
  BaseObject* gen = BaseObject::Alloc(ID_TESTGENERATOR);
  gen->GetDataInstance()->SetFloat(1000, 3.0);
  gen->SetMl(Matrix(Vector(0, 0, 2), Vector(0, 0, -1), Vector(0, 1, 0), Vector(1, 0, 0)));
  doc->InsertObject(parent, nullptr);
  doc->InsertObject(gen, parent);
  HierarchyContext hh(doc, 1.0, nullptr, BUILDFLAGS::NONE);
  // The cache is built first so the test can check that the collapse leaves it and the dirty
  // counts unchanged.
  BaseObject* ownCache = host::BuildObjectCache(gen, &hh);
  ASSERT_NE(ownCache, nullptr);
  const Int dataBefore = gen->GetDirty(DIRTYFLAGS::DATA | DIRTYFLAGS::MATRIX | DIRTYFLAGS::CACHE);
  const Int liveBefore = host::GetLiveNodeCount();

  Result<BaseObject*> r = CurrentStateToObject(gen);
  ASSERT_TRUE(r.IsOk()) << r.GetError().GetMessage().c_str();
  ObjPtr result(r.GetValue());
  EXPECT_EQ(result->GetType(), Opolygon);
  EXPECT_EQ(result->GetDocument(), nullptr);
  EXPECT_EQ(result->GetUp(), nullptr);
  EXPECT_EQ(static_cast<PolygonObject*>(result.get())->GetPointR()[1], Vector(3, 0, 0));
  // Matching gen's global matrix shows that the result takes the parent-and-local transform of the
  // input.
  EXPECT_EQ(result->GetMg(), gen->GetMg());
  // The input is untouched: same cache, same counts, still in its document; the temporary document
  // and the clone in it are gone.
  EXPECT_EQ(gen->GetCache(), ownCache);
  EXPECT_EQ(gen->GetDirty(DIRTYFLAGS::DATA | DIRTYFLAGS::MATRIX | DIRTYFLAGS::CACHE), dataBefore);
  EXPECT_EQ(gen->GetDocument(), doc);
  EXPECT_EQ(host::GetLiveNodeCount(), liveBefore + 3);   // the result with its point and polygon tags
  result.reset();
  // The result is released first; the document, which owns parent and gen, is freed last.
  BaseDocument::Free(doc);
}

TEST_F(CurrentStateTest, ObjectsOutsideADocumentAndSplinesCollapseToo)
{
  // A spline that belongs to no document, with a non-identity local matrix, so matrix handling is
  // checked outside a document too.
  SplineObject* spline = SplineObject::Alloc(3, SPLINETYPE::LINEAR);
  spline->GetPointW()[2] = Vector(0, 0, 9);
  spline->SetMl(Matrix(Vector(1, 2, 3), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
  ObjPtr owner(spline);
  Result<BaseObject*> r = CurrentStateToObject(spline);
  ASSERT_TRUE(r.IsOk());
  ObjPtr result(r.GetValue());
  EXPECT_EQ(result->GetType(), Ospline);
  EXPECT_EQ(static_cast<SplineObject*>(result.get())->GetPointR()[2], Vector(0, 0, 9));
  EXPECT_EQ(result->GetMg(), spline->GetMg());
  // The collapse must not leave the input inside a document.
  EXPECT_EQ(spline->GetDocument(), nullptr);
}

TEST_F(CurrentStateTest, Errors)
{
  {
    const Result<BaseObject*> r = CurrentStateToObject(nullptr);
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.GetError().GetKind(), ERRORKIND::NULLPTR);
    EXPECT_EQ(r.GetError().GetMessage(), "objectPtr must not be NULL!");
  }
  // The null object is something the command cannot collapse (k 0); the polygon object fails only
  // because the command is refused (k 1).
  ObjPtr null(BaseObject::Alloc(Onull));
  ObjPtr poly(PolygonObject::Alloc(3, 1));
  // An object the command cannot collapse, and a refused command.
  for (int k = 0; k < 2; ++k)
  {
    if (k == 1)
      host::SetModelingCommandRefused(MCOMMAND_CURRENTSTATETOOBJECT, true);
    const Result<BaseObject*> r = CurrentStateToObject(k == 0 ? null.get() : poly.get());
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.GetError().GetKind(), ERRORKIND::UNEXPECTED);
    EXPECT_EQ(r.GetError().GetMessage(), kCommandMessage);
  }
  // The command is allowed again so the allocation loop below can reach success.
  host::SetModelingCommandRefused(MCOMMAND_CURRENTSTATETOOBJECT, false);

  // Every allocation failing in turn: the first is the temporary document, then the clone, then the
  // command's own; each fails with its message and leaves nothing behind.
  std::vector<String> messages;
  const Int live = host::GetLiveNodeCount();
  for (Int n = 1;; ++n)
  {
    ASSERT_LT(n, 50);
    Result<BaseObject*> r = [&] {
      host::ScopedAllocationFailure fail(n);
      return CurrentStateToObject(poly.get());
    }();
    if (r.IsOk())
    {
      BaseObject* o = r.GetValue();
      BaseObject::Free(o);
      break;
    }
    // Several allocations inside one stage give the same message, so only changes of message are
    // recorded, which yields the order of the stages.
    if (messages.empty() || messages.back() != r.GetError().GetMessage())
      messages.push_back(r.GetError().GetMessage());
    EXPECT_EQ(host::GetLiveNodeCount(), live) << n;
  }
  EXPECT_EQ(messages, (std::vector<String>{"Could not allocate temporary document!", "Could not clone input object!",
                                           kCommandMessage}));
}
