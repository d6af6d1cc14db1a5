// The front end's OBJ as other people's readers see it: meshio (through the system's Python) and assimp
// (its command-line tool) read a terrain with its hull, every face of it with normals and texture
// coordinates, its faces turned the way their normals point, and both find the terrain's highest point
// where the exported height map has its brightest pixel, with the texture coordinate that lays the map,
// used as a texture, onto it. The readers come with scripts/setup.sh; without them the test fails and
// says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/types.h"
#include "run_host.h"
#include "support/float_tiff.h"

namespace fs = std::filesystem;

namespace
{
using host_app_test::Quote;
using host_app_test::ReadText;
using host_app_test::RunHost;
using host_app_test::RunResult;
using host_app_test::WriteText;

// The terrain: 100 x 60 units in 20 x 12 cells (5 units a cell) with its hull, and a radial gradient
// whose peak stands on the grid point 25 east and 15 north of the middle: column 15, row 3 of the map.
constexpr Float SIZE_X = 100, SIZE_Z = 60;
constexpr Int32 CELLS_X = 20, CELLS_Z = 12;
constexpr const char* SCENE = R"({"format": "ogx-scene", "version": 2, "objects": [
  {"type": "oterrain", "name": "Ridge", "level": 1,
   "params": {"Size X": 100, "Size Z": 60, "Resolution X": 20, "Resolution Z": 12, "Hull": true},
   "children": [{"type": "ogradientoperator", "name": "Peak", "level": 1,
                 "matrix": {"off": [25, 0, 15], "v1": [1, 0, 0], "v2": [0, 1, 0], "v3": [0, 0, 1]},
                 "params": {"Type": "Radial", "Radius": 40, "Height": 30}}]}]}
)";

// The OBJ is written in the format's right-handed axes, Y up and X east as in the host: north (+Z in the
// host, row 0 of the map) is -Z in the file, and its faces are listed so that, turned as OBJ readers
// turn them (counter-clockwise is the front), they face along their normals.
constexpr Float NORTH_IN_THE_FILE = -1.0;

struct Command
{
  int exit = -1;
  std::string out;
};

Command RunCommand(const std::string& command)
{
  Command result;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe)
    return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// What a reader made of the file, reduced to what the checks need.
struct Reading
{
  std::map<std::string, Int> counts;   // points, texture coordinates, normals, faces per group
  Vector top;                          // the highest vertex
  Float u = 0, v = 0;                  // its texture coordinate, as written (v up)
  Int facesAgainstTheirNormals = -1;   // faces whose corner order turns them away from their normals
};

Reading Parse(const std::string& text)
{
  Reading r;
  std::istringstream in(text);
  std::string key;
  while (in >> key)
  {
    if (key == "top")
      in >> r.top.x >> r.top.y >> r.top.z >> r.u >> r.v;
    else if (key == "against")
      in >> r.facesAgainstTheirNormals;
    else
      in >> r.counts[key];
  }
  return r;
}

// meshio keeps one texture coordinate and one normal per point (it refuses a file with more or fewer),
// and faces by their points.
constexpr const char* MESHIO_SCRIPT = R"(
import sys
import meshio
import numpy as np
mesh = meshio.read(sys.argv[1])
points = mesh.points
vt = mesh.point_data["obj:vt"]
vn = mesh.point_data["obj:vn"]
print("points", len(points))
print("vt", len(vt))
print("vn", len(vn))
faces = 0
against = 0
for block in mesh.cells:
    faces += len(block.data)
    for face in block.data:
        p = points[face]
        newell = np.zeros(3)
        for i in range(len(face)):
            a, b = p[i], p[(i + 1) % len(face)]
            newell += [(a[1] - b[1]) * (a[2] + b[2]), (a[2] - b[2]) * (a[0] + b[0]), (a[0] - b[0]) * (a[1] + b[1])]
        if np.dot(newell, vn[face].sum(axis=0)) <= 0:
            against += 1
print("faces", faces)
print("against", against)
top = int(np.argmax(points[:, 1]))
print("top", *points[top], *vt[top][:2])
)";

// assimp keeps the faces' corners apart (no post-processing on export), each with its texture
// coordinate and normal, one mesh per group.
Reading ReadAssimpJson(const std::string& text)
{
  Reading r;
  const nlohmann::json doc = nlohmann::json::parse(text);
  r.facesAgainstTheirNormals = 0;
  Float highest = -1e300;
  for (const nlohmann::json& mesh : doc.at("meshes"))
  {
    const std::string name = mesh.at("name");
    const std::vector<Float> v = mesh.at("vertices");
    r.counts[name + ".vertices"] = static_cast<Int>(v.size() / 3);
    r.counts[name + ".faces"] = static_cast<Int>(mesh.at("faces").size());
    if (!mesh.contains("normals") || !mesh.contains("texturecoords"))
      continue;
    const std::vector<Float> n = mesh.at("normals");
    const std::vector<Float> t = mesh.at("texturecoords").at(0);
    const Int components = mesh.at("numuvcomponents").at(0);
    r.counts[name + ".normals"] = static_cast<Int>(n.size() / 3);
    r.counts[name + ".texturecoords"] = static_cast<Int>(t.size()) / components;
    const auto at = [&](const std::vector<Float>& a, Int i) { return Vector(a[3 * i], a[3 * i + 1], a[3 * i + 2]); };
    for (const nlohmann::json& face : mesh.at("faces"))
    {
      const std::vector<Int> corners = face;
      Vector newell, normals;
      for (std::size_t i = 0; i < corners.size(); ++i)
      {
        const Vector a = at(v, corners[i]), b = at(v, corners[(i + 1) % corners.size()]);
        newell += Vector((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
        normals += at(n, corners[i]);
      }
      if (Dot(newell, normals) <= 0.0)
        ++r.facesAgainstTheirNormals;
    }
    for (Int i = 0; i < static_cast<Int>(v.size() / 3); ++i)
      if (v[3 * i + 1] > highest)
      {
        highest = v[3 * i + 1];
        r.top = at(v, i);
        r.u = t[components * i];
        r.v = t[components * i + 1];
      }
  }
  return r;
}

TEST(ObjReadersTest, MeshioAndAssimpReadTheTerrainAndItsHullTheWayTheHeightMapLies)
{
  // Both readers are there: a missing one is a failure, not a skipped check.
  const Command meshio = RunCommand("/usr/bin/python3 -c 'import meshio, numpy'");
  ASSERT_EQ(meshio.exit, 0) << "meshio cannot be imported by /usr/bin/python3 (run scripts/setup.sh):\n" << meshio.out;
  const Command assimp = RunCommand("assimp version");
  ASSERT_EQ(assimp.exit, 0) << "the assimp command-line tool is missing (run scripts/setup.sh):\n" << assimp.out;

  const fs::path work = fs::temp_directory_path() / "ogx_obj_readers";
  fs::remove_all(work);
  fs::create_directories(work);
  WriteText(work / "scene.json", SCENE);
  const RunResult built = RunHost({(work / "scene.json").string(), "--out", (work / "out").string(), "--quiet"}, work);
  ASSERT_EQ(built.exit, 0) << built.err;
  const fs::path obj = work / "out" / "Ridge.obj";

  // The brightest pixel of the height map, and where it lies on the terrain and on the map as a texture.
  ogx_test::FloatTiff map;
  ASSERT_TRUE(ogx_test::ReadFloatTiff(work / "out" / "Terrain_Ridge_Heights.tif", map));
  ASSERT_EQ(map.width, static_cast<UInt32>(CELLS_X + 1));
  ASSERT_EQ(map.height, static_cast<UInt32>(CELLS_Z + 1));
  const std::size_t brightest =
    static_cast<std::size_t>(std::max_element(map.values.begin(), map.values.end()) - map.values.begin());
  ASSERT_EQ(std::count(map.values.begin(), map.values.end(), map.values[brightest]), 1);
  const Int32 column = static_cast<Int32>(brightest % map.width);
  const Int32 row = static_cast<Int32>(brightest / map.width);
  ASSERT_EQ(column, 15);
  ASSERT_EQ(row, 3);
  const Float eastOfMiddle = column * SIZE_X / CELLS_X - SIZE_X / 2;
  const Float northOfMiddle = SIZE_Z / 2 - row * SIZE_Z / CELLS_Z;
  // Texture coordinates as OBJ has them: u to the right of the image, v up from its bottom row.
  const Float u = static_cast<Float>(column) / CELLS_X;
  const Float v = 1.0 - static_cast<Float>(row) / CELLS_Z;

  // The terrain's points and the hull's 2 x 64, and the two the hull's ring closes on once more (their
  // texture coordinate u is 0 and 1 there); quads: the terrain's and the hull's.
  const Int points = (CELLS_X + 1) * (CELLS_Z + 1) + 2 * 2 * (CELLS_X + CELLS_Z) + 2;
  const Int terrainQuads = CELLS_X * CELLS_Z;
  const Int hullQuads = 2 * (CELLS_X + CELLS_Z);

  {
    SCOPED_TRACE("meshio");
    const fs::path script = work / "read_with_meshio.py";
    WriteText(script, MESHIO_SCRIPT);
    const Command read = RunCommand("/usr/bin/python3 " + Quote(script.string()) + " " + Quote(obj.string()));
    ASSERT_EQ(read.exit, 0) << read.out;
    const Reading r = Parse(read.out);
    EXPECT_EQ(r.counts.at("points"), points) << read.out;
    EXPECT_EQ(r.counts.at("vt"), points) << read.out;
    EXPECT_EQ(r.counts.at("vn"), points) << read.out;
    EXPECT_EQ(r.counts.at("faces"), terrainQuads + hullQuads) << read.out;
    EXPECT_EQ(r.facesAgainstTheirNormals, 0) << read.out;
    EXPECT_NEAR(r.top.x, eastOfMiddle, 1e-9) << read.out;
    EXPECT_NEAR(r.top.z, NORTH_IN_THE_FILE * northOfMiddle, 1e-9) << read.out;
    EXPECT_NEAR(r.top.y, 30.0, 1e-9) << read.out;
    EXPECT_NEAR(r.u, u, 1e-12) << read.out;
    EXPECT_NEAR(r.v, v, 1e-12) << read.out;
  }
  {
    SCOPED_TRACE("assimp info");
    const Command info = RunCommand("assimp info " + Quote(obj.string()));
    ASSERT_EQ(info.exit, 0) << info.out;
    // Its summary triangulates: two triangles a quad.
    EXPECT_NE(info.out.find("(Ridge): ["), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(" / " + std::to_string(2 * terrainQuads) + " | triangle]"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("(Ridge_Hull): ["), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(" / " + std::to_string(2 * hullQuads) + " | triangle]"), std::string::npos) << info.out;
  }
  {
    SCOPED_TRACE("assimp export");
    const fs::path json = work / "ridge.assjson";
    const Command exported = RunCommand("assimp export " + Quote(obj.string()) + " " + Quote(json.string()) + " -fassjson");
    ASSERT_EQ(exported.exit, 0) << exported.out;
    const Reading r = ReadAssimpJson(ReadText(json));
    for (const char* mesh : {"Ridge", "Ridge_Hull"})
    {
      SCOPED_TRACE(mesh);
      const std::string m = mesh;
      const Int faces = m == "Ridge" ? terrainQuads : hullQuads;
      EXPECT_EQ(r.counts.at(m + ".faces"), faces);
      // Every corner with its own normal and texture coordinate.
      EXPECT_EQ(r.counts.at(m + ".vertices"), 4 * faces);
      EXPECT_EQ(r.counts.count(m + ".normals") ? r.counts.at(m + ".normals") : 0, 4 * faces);
      EXPECT_EQ(r.counts.count(m + ".texturecoords") ? r.counts.at(m + ".texturecoords") : 0, 4 * faces);
    }
    EXPECT_EQ(r.facesAgainstTheirNormals, 0);
    EXPECT_NEAR(r.top.x, eastOfMiddle, 1e-4);
    EXPECT_NEAR(r.top.z, NORTH_IN_THE_FILE * northOfMiddle, 1e-4);
    EXPECT_NEAR(r.u, u, 1e-6);
    EXPECT_NEAR(r.v, v, 1e-6);
  }
  fs::remove_all(work);
}
} // namespace
