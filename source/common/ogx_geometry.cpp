#include "common/ogx_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "host/geometry/modeling.h"
#include "orogenix/ogx_parallel.h"

namespace
{
constexpr Int MAX_ELEMENT_COUNT = std::numeric_limits<Int32>::max();
// Planes of at least this many bytes (about the processor's last cache, as OGX::LOOP_STREAM_CELLS cells of
// a grid) are written with stores that bypass the caches: such a mesh cannot stay in the caches until it
// is read anyway, and a plain store first reads the memory it writes.
constexpr Int PLANE_STREAM_BYTES = Int(32) << 20;

Bool IsTriangleMode(PLANETESSELATIONMODE mode)
{
  // TRIS1 and TRIS2; every other value (unknown ones included) builds quads.
  return static_cast<UInt32>(static_cast<Int32>(mode)) - 1u < 2u;
}

Bool IsUsableSize(Float size)
{
  return std::isfinite(size) && size > 0.0;
}

// Frees the temporary document when the scope ends, whatever the path.
struct DocumentGuard
{
  BaseDocument* doc = nullptr;
  ~DocumentGuard() { BaseDocument::Free(doc); }
};
} // namespace

Bool PlaneGeometryStreams(Int pointCount, Int polygonCount, Bool withUVW)
{
  const Int bytes = static_cast<Int>(sizeof(Vector)) * pointCount +
                    static_cast<Int>(sizeof(CPolygon) + (withUVW ? sizeof(UVWStruct) : 0)) * polygonCount;
  return bytes >= PLANE_STREAM_BYTES;
}

Int PlaneGeometryLoopThreads(Int pointCount)
{
  return OGX::ThreadsFor(pointCount, OGX::LOOP_SERIAL_ITEMS);
}

namespace
{
// Writes the columns [i0, i1) of row j (i1 at most segX + 1): their points from points[0] on and, below
// the last row, the polygons and UVWs of the cells among them (columns below segX) from polygons[0] and
// uvws[0] on (uvws null: none).
void FillPlaneRow(const PlaneGeometryRowsJob& job, Int32 j, Int32 i0, Int32 i1, Vector* points, CPolygon* polygons,
                  UVWStruct* uvws)
{
  const Int32 segX = job.segX;
  const Int stride = static_cast<Int>(segX) + 1;
  const Int rowStart = stride * j;
  const Float z = job.sizeY * 0.5 - j * job.cellSizeY;
  const Float halfX = job.sizeX * 0.5;
  const Bool cellRow = j < job.segY;
  const Float vTop = j * job.inverseSegY;
  const Float vBottom = (j + 1) * job.inverseSegY;
  const Vector zero;
  const Float* heights = job.heights ? job.heights + rowStart : nullptr;

  for (Int32 i = i0; i < i1; ++i)
  {
    const Int k = i - i0;
    points[k] = Vector(i * job.cellSizeX - halfX, heights ? heights[i] : 0.0, z);
    if (!cellRow || i >= segX)
      continue;

    const Int32 a = static_cast<Int32>(rowStart + i);
    const Int32 b = a + 1;
    const Int32 c = static_cast<Int32>(a + stride);
    const Int32 d = c + 1;
    const Float uLeft = i * job.inverseSegX;
    const Float uRight = (i + 1) * job.inverseSegX;
    const Vector uvA(uLeft, vTop, 0.0);
    const Vector uvB(uRight, vTop, 0.0);
    const Vector uvC(uLeft, vBottom, 0.0);
    const Vector uvD(uRight, vBottom, 0.0);

    switch (job.mode)
    {
      case PLANETESSELATIONMODE::TRIS1:
        polygons[2 * k] = CPolygon(a, b, d, d);
        polygons[2 * k + 1] = CPolygon(d, c, a, a);
        if (uvws)
        {
          // A triangle's fourth UVW is zero, not a copy of the third.
          uvws[2 * k] = UVWStruct(uvA, uvB, uvD, zero);
          uvws[2 * k + 1] = UVWStruct(uvD, uvC, uvA, zero);
        }
        break;
      case PLANETESSELATIONMODE::TRIS2:
        polygons[2 * k] = CPolygon(b, c, a, a);
        polygons[2 * k + 1] = CPolygon(b, d, c, c);
        if (uvws)
        {
          uvws[2 * k] = UVWStruct(uvB, uvC, uvA, zero);
          uvws[2 * k + 1] = UVWStruct(uvB, uvD, uvC, zero);
        }
        break;
      default:
        polygons[k] = CPolygon(b, d, c, a);
        if (uvws)
          uvws[k] = UVWStruct(uvB, uvD, uvC, uvA);
        break;
    }
  }
}

// Copies bytes from source to target with stores that bypass the caches where target is 16-byte aligned
// (plain copies for the bytes before and after). Ordered by OGX::StreamFence.
void StreamBytes(void* target, const void* source, Int bytes)
{
  auto* t = static_cast<std::byte*>(target);
  const auto* s = static_cast<const std::byte*>(source);
#ifdef OGX_HAVE_STREAM_STORES
  const Int head = std::min<Int>(bytes, static_cast<Int>((16 - (reinterpret_cast<std::uintptr_t>(t) & 15)) & 15));
  std::memcpy(t, s, static_cast<std::size_t>(head));
  Int done = head;
  for (; done + 16 <= bytes; done += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(t + done), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + done)));
  std::memcpy(t + done, s + done, static_cast<std::size_t>(bytes - done));
#else
  std::memcpy(t, s, static_cast<std::size_t>(bytes));
#endif
}

// Columns per chunk of a streamed row: its points, polygons and UVWs (at most 10 KB) stay in the first
// level cache between being made and being copied out.
constexpr Int32 PLANE_STREAM_CHUNK = 64;
} // namespace

void CreatePlaneGeometryRows(const PlaneGeometryRowsJob& job, Int32 j)
{
  const Int32 columns = job.segX + 1;
  const Int polygonsPerCell = IsTriangleMode(job.mode) ? 2 : 1;
  const Int firstPolygon = polygonsPerCell * job.segX * j;
  UVWStruct* uvws = job.uvwTag && job.uvwHandle ? static_cast<UVWStruct*>(job.uvwHandle) + firstPolygon : nullptr;
  Vector* points = job.points + static_cast<Int>(columns) * j;
  CPolygon* polygons = job.polygons + firstPolygon;
  if (!job.stream)
  {
    FillPlaneRow(job, j, 0, columns, points, polygons, uvws);
    return;
  }
  // A mesh larger than the caches: made a chunk at a time in the first-level cache and written out with
  // stores that bypass the caches, so that the memory it goes to is not read first.
  Vector chunkPoints[PLANE_STREAM_CHUNK];
  CPolygon chunkPolygons[2 * PLANE_STREAM_CHUNK];
  UVWStruct chunkUvws[2 * PLANE_STREAM_CHUNK];
  for (Int32 i0 = 0; i0 < columns; i0 += PLANE_STREAM_CHUNK)
  {
    const Int32 i1 = std::min(i0 + PLANE_STREAM_CHUNK, columns);
    FillPlaneRow(job, j, i0, i1, chunkPoints, chunkPolygons, uvws ? chunkUvws : nullptr);
    StreamBytes(points + i0, chunkPoints, static_cast<Int>(sizeof(Vector)) * (i1 - i0));
    const Int cells = j < job.segY ? std::max<Int>(0, std::min(i1, job.segX) - i0) : 0;
    StreamBytes(polygons + polygonsPerCell * i0, chunkPolygons,
                static_cast<Int>(sizeof(CPolygon)) * polygonsPerCell * cells);
    if (uvws)
      StreamBytes(uvws + polygonsPerCell * i0, chunkUvws, static_cast<Int>(sizeof(UVWStruct)) * polygonsPerCell * cells);
  }
  OGX::StreamFence();
}

Result<void> CreatePlaneGeometryRowsWorker(const PlaneGeometryRowsJob& job, Int row)
{
  // The row is filled even when the loop is being cancelled; the cancellation is still its result.
  const Bool cancelled = OGX::LoopBreakRequested(row, OGX::BREAKMASK_ROWS, job.thread);
  CreatePlaneGeometryRows(job, static_cast<Int32>(row));
  if (cancelled)
    return OGX::LoopCancelledError("CreatePlaneGeometry()");
  return OK;
}

Result<void> CreatePlaneGeometryRowsDispatch(const PlaneGeometryRowsJob& job, Int threadCount)
{
  return ParallelFor(
    0, static_cast<Int>(job.segY) + 1, [&job](Int row) { return CreatePlaneGeometryRowsWorker(job, row); },
    threadCount, OGX::LOOP_GRANULARITY);
}

Result<PolygonObject*> CreatePlaneGeometry(Float sizeX, Float sizeY, Int32 segX, Int32 segY,
                                           PLANETESSELATIONMODE mode, Bool withUVW, HostThread* thread)
{
  return CreatePlaneGeometry(sizeX, sizeY, segX, segY, mode, withUVW, thread, nullptr);
}

Result<PolygonObject*> CreatePlaneGeometry(Float sizeX, Float sizeY, Int32 segX, Int32 segY,
                                           PLANETESSELATIONMODE mode, Bool withUVW, HostThread* thread,
                                           const Float* heights)
{
  // Negative and non-finite values are refused with the zero case: none of them makes a plane.
  if (!IsUsableSize(sizeX) || !IsUsableSize(sizeY) || segX <= 0 || segY <= 0)
    return IllegalArgumentError("A size or segments parameter is 0!");

  // Counted in 64 bits: (segX + 1) * (segY + 1) overflows Int32 long before the segment counts do.
  const Int pointCount = (static_cast<Int>(segX) + 1) * (static_cast<Int>(segY) + 1);
  const Int polygonCount = static_cast<Int>(segX) * segY * (IsTriangleMode(mode) ? 2 : 1);
  if (pointCount > MAX_ELEMENT_COUNT || polygonCount > MAX_ELEMENT_COUNT)
    return IllegalArgumentError("The plane's point or polygon count exceeds the host's limit!");

  // The rows write every point, polygon and UVW entry, and a plane whose rows did not all run is freed,
  // so the arrays are not cleared first: for a large terrain that would be a pass over gigabytes.
  PolygonObject* op = PolygonObject::Alloc(static_cast<Int32>(pointCount), static_cast<Int32>(polygonCount),
                                           RECORDINIT::UNWRITTEN);
  if (!op)
    return OutOfMemoryError("Could not allocate PolygonObject!");
  auto fail = [&op](Error error) -> Result<PolygonObject*> {
    BaseObject* o = op;
    BaseObject::Free(o);
    op = nullptr;
    return error;
  };

  PlaneGeometryRowsJob job;
  job.polygons = op->GetPolygonW();
  if (!job.polygons)
    return fail(NullptrError("PolygonObject::GetPolygonW() failed!"));
  job.points = op->GetPointW();
  if (!job.points)
    return fail(NullptrError("PolygonObject::GetPointW() failed!"));

  if (withUVW)
  {
    job.uvwTag =
      static_cast<UVWTag*>(op->MakeVariableTag(Tuvw, static_cast<Int32>(polygonCount), nullptr, RECORDINIT::UNWRITTEN));
    job.uvwHandle = job.uvwTag ? job.uvwTag->GetDataAddressW() : nullptr;
    if (!job.uvwHandle)
      return fail(NullptrError("Could not allocate UVWTag!"));
  }

  job.sizeX = sizeX;
  job.sizeY = sizeY;
  job.segX = segX;
  job.segY = segY;
  job.cellSizeX = sizeX / segX;
  job.cellSizeY = sizeY / segY;
  job.inverseSegX = 1.0 / segX;
  job.inverseSegY = 1.0 / segY;
  job.mode = mode;
  job.thread = thread;
  job.heights = heights;
  job.stream = PlaneGeometryStreams(pointCount, polygonCount, withUVW);

  const Result<void> rows = CreatePlaneGeometryRowsDispatch(job, PlaneGeometryLoopThreads(pointCount));
  if (rows.IsError())
    return fail(rows.GetError());
  return op;
}

Result<BaseObject*> CurrentStateToObject(BaseObject* object)
{
  if (!object)
    return NullptrError("objectPtr must not be NULL!");

  DocumentGuard temp{BaseDocument::Alloc()};
  if (!temp.doc)
    return OutOfMemoryError("Could not allocate temporary document!");

  BaseObject* clone = object->GetClone(COPYFLAGS::NONE);
  if (!clone)
    return OutOfMemoryError("Could not clone input object!");
  if (!temp.doc->InsertObject(clone, nullptr))
  {
    BaseObject::Free(clone);
    return UnexpectedError("Could not insert the input object's clone into the temporary document!");
  }

  ModelingCommandData command;
  command.doc = temp.doc;
  command.op = clone;
  const Bool ok = SendModelingCommand(MCOMMAND_CURRENTSTATETOOBJECT, command);
  BaseList2D* first = ok && command.result ? command.result->GetIndex(0) : nullptr;
  // Anything beyond element 0 is not handed out, so it is freed here rather than lost.
  if (command.result)
    for (Int32 i = 1; i < command.result->GetCount(); ++i)
      if (BaseList2D* extra = command.result->GetIndex(i); extra && extra != first)
        host::FreeNode(extra);
  if (!first || first->GetKind() != NODEKIND::OBJECT)
  {
    host::FreeNode(first);
    return UnexpectedError("An error occurred while executing MCOMMAND_CURRENTSTATETOOBJECT!");
  }
  BaseObject* result = static_cast<BaseObject*>(first);
  result->SetMg(object->GetMg());
  return result;
}
