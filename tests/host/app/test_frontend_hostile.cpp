// The front end against what a hostile machine or user hands it: output names and --save targets that
// are links, devices, FIFOs, sockets or folders.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run_host.h"

namespace fs = std::filesystem;
using host_app_test::ReadText;
using host_app_test::RunHost;
using host_app_test::RunResult;
using host_app_test::WriteText;

namespace
{
fs::path WorkDir(const std::string& name)
{
  const fs::path dir = fs::temp_directory_path() / ("ogx_hostile_" + name);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

bool Contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

// One small terrain object named "A".
const char* SMALL_SCENE = R"({"format": "ogx-scene", "version": 2, "objects": [
  {"type": "oterrain", "name": "A", "level": 1, "params": {"Resolution X": 4, "Resolution Z": 4}}
]}
)";

bool IsFifo(const fs::path& p)
{
  return fs::is_fifo(fs::symlink_status(p));
}

// A Unix socket bound at path; the socket is closed again, its file stays.
bool MakeSocket(const fs::path& path)
{
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path)
    return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0)
    return false;
  std::strcpy(address.sun_path, path.c_str());
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// Whether a file name in dir holds ".tmp" (a temporary file left behind).
bool HoldsTemporary(const fs::path& dir)
{
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    if (Contains(e.path().filename().string(), ".tmp"))
      return true;
  return false;
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Targets that are not regular files

TEST(FrontEndFileTargetsTest, OnlyRegularFilesAreReplacedAndLinksAreFollowed)
{
  const fs::path work = WorkDir("targets");
  WriteText(work / "scene.json", SMALL_SCENE);
  const fs::path out = work / "out";
  const fs::path elsewhere = work / "elsewhere";

  // What stands under one output name before the run, and what the run must leave of it.
  struct Case
  {
    const char* what;
    std::string name;                              // in the output folder, or the --save target in work
    std::function<void(const fs::path&)> make;     // puts the thing at that path
    bool save;                                     // the target is --save's
    bool refused;                                  // "<name>: not a regular file", exit 1
    std::function<void(const fs::path&)> check;    // what must hold afterwards
  };
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); };
  const auto folder = [](const fs::path& p) { fs::create_directories(p / "inside"); };
  const auto linkTo = [](const fs::path& target) {
    return [target](const fs::path& p) { fs::create_symlink(target, p); };
  };
  const auto stillFifo = [](const fs::path& p) { EXPECT_TRUE(IsFifo(p)); };
  const auto stillFolder = [](const fs::path& p) { EXPECT_TRUE(fs::is_directory(p / "inside")); };
  const auto linkStays = [](const fs::path& p) { EXPECT_TRUE(fs::is_symlink(p)); };
  const std::vector<Case> cases = {
    {"mesh over a FIFO", "A.obj", fifo, false, true, stillFifo},
    {"top view over a folder", "A.png", folder, false, true, stillFolder},
    {"map over a socket", "Terrain_A_Heights.tif", [](const fs::path& p) { ASSERT_TRUE(MakeSocket(p)); }, false, true,
     [](const fs::path& p) { EXPECT_TRUE(fs::is_socket(fs::symlink_status(p))); }},
    {"map over a link to a device", "Terrain_A_Heights.tif", linkTo("/dev/null"), false, true,
     [&](const fs::path& p) {
       linkStays(p);
       EXPECT_TRUE(fs::is_character_file("/dev/null"));
     }},
    {"mesh over a link to a FIFO", "A.obj",
     [&](const fs::path& p) {
       fifo(elsewhere / "pipe");
       fs::create_symlink(elsewhere / "pipe", p);
     },
     false, true,
     [&](const fs::path& p) {
       linkStays(p);
       stillFifo(elsewhere / "pipe");
     }},
    {"mesh through a link to a regular file", "A.obj",
     [&](const fs::path& p) {
       WriteText(elsewhere / "real.obj", "old");
       fs::create_symlink("../elsewhere/real.obj", p);
     },
     false, false,
     [&](const fs::path& p) {
       linkStays(p);
       EXPECT_TRUE(ReadText(elsewhere / "real.obj").starts_with("# ")) << "the file the link leads to is written";
       EXPECT_FALSE(HoldsTemporary(elsewhere));
     }},
    {"map through a chain of links", "Terrain_A_Heights.tif",
     [&](const fs::path& p) {
       WriteText(elsewhere / "map.tif", "old");
       fs::create_symlink(elsewhere / "map.tif", elsewhere / "hop");
       fs::create_symlink(elsewhere / "hop", p);
     },
     false, false,
     [&](const fs::path& p) {
       linkStays(p);
       EXPECT_TRUE(fs::is_symlink(elsewhere / "hop"));
       EXPECT_TRUE(ReadText(elsewhere / "map.tif").starts_with("II*")) << "the file the links lead to is a TIFF";
     }},
    {"save over a FIFO", "saved.json", fifo, true, true, stillFifo},
    {"save over a folder", "saved.json", folder, true, true, stillFolder},
    {"save through a link to a regular file", "saved.json",
     [&](const fs::path& p) {
       WriteText(elsewhere / "scene.json", "old");
       fs::create_symlink(elsewhere / "scene.json", p);
     },
     true, false,
     [&](const fs::path& p) {
       linkStays(p);
       EXPECT_TRUE(Contains(ReadText(elsewhere / "scene.json"), "\"ogx-scene\""));
       EXPECT_FALSE(HoldsTemporary(elsewhere));
     }},
    {"save through a link that leads nowhere yet", "saved.json", linkTo("elsewhere/new.json"), true, false,
     [&](const fs::path& p) {
       linkStays(p);
       EXPECT_TRUE(Contains(ReadText(elsewhere / "new.json"), "\"ogx-scene\""));
     }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    fs::remove_all(elsewhere);
    fs::remove_all(work / "saved.json");
    fs::create_directories(out);
    fs::create_directories(elsewhere);
    const fs::path target = c.save ? work / c.name : out / c.name;
    c.make(target);
    std::vector<std::string> args = {(work / "scene.json").string(), "--out", out.string(), "--quiet"};
    if (c.save)
      args.insert(args.end(), {"--save", target.string()});
    const RunResult r = RunHost(args, work);
    if (c.refused)
    {
      EXPECT_EQ(r.exit, 1) << r.err;
      EXPECT_TRUE(Contains(r.err, target.string() + ": not a regular file\n")) << r.err;
    }
    else
      EXPECT_EQ(r.exit, 0) << r.err;
    c.check(target);
    EXPECT_FALSE(HoldsTemporary(out));
    EXPECT_FALSE(HoldsTemporary(work));
  }
  fs::remove_all(work);
}

// ---------------------------------------------------------------------------------------------------
// A small address space

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(FrontEndMemoryTest, WorkerThreadsThatCannotStartAreDoneWithout)
{
  // Too little address space for the worker pool's stacks (and, at the low end, for the terrain): the
  // workers the system refuses are done without, and whatever else fails is an error of the object.
  // Never an abort.
  const fs::path work = WorkDir("smallspace");
  const std::string demo = std::string(OGX_SOURCE_DIR) + "/scenes/demo.json";
  for (const int megabytes : {40, 50, 60, 70})
  {
    SCOPED_TRACE(megabytes);
    const RunResult r =
      RunHost({demo, "--out", (work / "out").string(), "--threads", "8"}, work, "ulimit -v " + std::to_string(megabytes * 1024));
    EXPECT_TRUE(r.exit == 0 || r.exit == 1 || r.exit == 2) << r.exit << "\n" << r.err;
    EXPECT_FALSE(Contains(r.err, "terminate called")) << r.err;
  }
  fs::remove_all(work);
}
#endif

// ---------------------------------------------------------------------------------------------------
// File names in saved scenes

namespace
{
std::vector<std::string> SortedFiles(const fs::path& dir)
{
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
} // namespace

TEST(FrontEndSaveTest, ASavedSceneFindsItsImageWhereverItIsSaved)
{
  // The shading scene names its height image relatively. Saved beside itself it keeps the name as it
  // is; saved two folders away it names the same image from there, and renders the same bytes.
  const fs::path work = WorkDir("savedimage");
  const fs::path scene = work / "scene";
  fs::create_directories(scene);
  fs::create_directories(work / "elsewhere" / "deeper");
  fs::copy_file(fs::path(OGX_SOURCE_DIR) / "scenes" / "shading.json", scene / "shading.json");
  fs::copy_file(fs::path(OGX_SOURCE_DIR) / "scenes" / "shading-heights.tif", scene / "shading-heights.tif");
  const fs::path beside = scene / "saved.json";
  const fs::path away = work / "elsewhere" / "deeper" / "saved.json";
  for (const fs::path& target : {beside, away})
  {
    const RunResult saved = RunHost({(scene / "shading.json").string(), "--out", (work / "ignored").string(), "--quiet",
                                     "--maps-only", "--save", target.string()},
                                    work);
    ASSERT_EQ(saved.exit, 0) << saved.err;
  }
  const std::string besideText = ReadText(beside);
  const std::string awayText = ReadText(away);
  const std::string named = R"({"String": "shading-heights.tif"})";
  const std::string renamed = R"({"String": "../../scene/shading-heights.tif"})";
  ASSERT_TRUE(Contains(besideText, named)) << besideText;
  ASSERT_TRUE(Contains(awayText, renamed)) << awayText;
  // Nothing else differs.
  std::string expected = besideText;
  expected.replace(expected.find(named), named.size(), renamed);
  EXPECT_EQ(awayText, expected);

  const RunResult original = RunHost({(scene / "shading.json").string(), "--out", (work / "a").string(), "--quiet"}, work);
  const RunResult moved = RunHost({away.string(), "--out", (work / "b").string(), "--quiet"}, work);
  ASSERT_EQ(original.exit, 0) << original.err;
  ASSERT_EQ(moved.exit, 0) << moved.err;
  const std::vector<std::string> files = SortedFiles(work / "a");
  EXPECT_EQ(SortedFiles(work / "b"), files);
  for (const std::string& f : files)
    EXPECT_TRUE(ReadText(work / "a" / f) == ReadText(work / "b" / f)) << f << " differs";
  fs::remove_all(work);
}
