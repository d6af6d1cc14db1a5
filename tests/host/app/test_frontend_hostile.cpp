// The front end against what a hostile machine or user hands it: output names and --save targets that
// are links, devices, FIFOs, sockets or folders; an address space too small for its threads; scenes saved
// away from their files; help pages asked for by any name, and browsers that fail or never return.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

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

// ---------------------------------------------------------------------------------------------------
// Help pages

namespace
{
const std::string RECORDER = std::string(OGX_SOURCE_DIR) + "/tests/support/browser_recorder.sh %s";

// The browser for one scope: BROWSER and the recorder's log.
struct BrowserScope
{
  BrowserScope(const std::string& browser, const fs::path& log)
  {
    setenv("BROWSER", browser.c_str(), 1);
    setenv("OGX_BROWSER_LOG", log.c_str(), 1);
  }
  ~BrowserScope()
  {
    unsetenv("BROWSER");
    unsetenv("OGX_BROWSER_LOG");
  }
  BrowserScope(const BrowserScope&) = delete;
  BrowserScope& operator=(const BrowserScope&) = delete;
};

// The module installed in dir with its resources and help pages (page removed when given).
fs::path InstallModule(const fs::path& dir, const std::string& removedPage = "")
{
  const fs::path built = fs::path(OGX_HOST_EXE).parent_path();
  fs::create_directories(dir);
  fs::copy_file(OGX_MODULE_FILE, dir / "orogenix.so");
  fs::copy(built / "res", dir / "res", fs::copy_options::recursive);
  fs::copy(fs::path(OGX_SOURCE_DIR) / "help", dir / "help", fs::copy_options::recursive);
  if (!removedPage.empty())
    fs::remove(dir / "help" / "content" / removedPage);
  return dir / "orogenix.so";
}
} // namespace

TEST(FrontEndHelpTest, AParameterIsNamedAsDescribeShowsIt)
{
  // The page's anchor, the parameter's id and its name (qualified by its group where two share it) all
  // open the same anchor; a parameter the type does not have is refused before anything opens.
  const fs::path work = WorkDir("helpnames");
  const fs::path log = work / "browser.log";
  const BrowserScope browser(RECORDER, log);
  const std::string page = "file://" + (fs::path(OGX_HOST_EXE).parent_path() / "help" / "content").string();
  struct Case
  {
    std::vector<std::string> args;
    int exit;
    std::string opened;   // the address the browser got, or the error after "ogx-host: --help-page: "
  };
  const std::vector<Case> cases = {
    {{"ONOISEOPERATOR", "NOISEOPERATOR_SCALE"}, 0, page + "/onoiseoperator.html#NOISEOPERATOR_SCALE"},
    {{"ONOISEOPERATOR", "10005"}, 0, page + "/onoiseoperator.html#NOISEOPERATOR_SCALE"},
    {{"ONOISEOPERATOR", "Noise/Scale"}, 0, page + "/onoiseoperator.html#NOISEOPERATOR_SCALE"},
    {{"ONOISEOPERATOR", "Seed"}, 0, page + "/onoiseoperator.html#NOISEOPERATOR_SEED"},
    {{"OTERRAIN", "Size X"}, 0, page + "/oterrain.html#TERRAINOBJECT_SIZE_X"},
    {{"PREFSOGX", "Maximum Resolution"}, 0, page + "/prefsogx.html#PREFSOGX_MAX_RESOLUTION"},
    {{"PREFSOGX", "1000"}, 0, page + "/prefsogx.html#PREFSOGX_MAX_RESOLUTION"},
    {{"ONOISEOPERATOR", "Sclae"}, 1,
     "onoiseoperator has no parameter \"Sclae\" (ogx-host --describe onoiseoperator lists them)"},
    {{"ONOISEOPERATOR", "99999"}, 1,
     "onoiseoperator has no parameter 99999 (ogx-host --describe onoiseoperator lists them)"},
    {{"ONOISEOPERATOR", "Scale"}, 1,
     "onoiseoperator has more than one parameter \"Scale\" (2003 \"Distortion/Scale\", 10005 \"Noise/Scale\"): write "
     "the id or the group's name before it (ogx-host --describe onoiseoperator lists them)"},
    {{"OFOOOPERATOR", "Scale"}, 1, "the module has no help for OFOOOPERATOR Scale"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.args.back());
    fs::remove(log);
    std::vector<std::string> args = {"--help-page"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunHost(args, work);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    if (c.exit == 0)
      EXPECT_EQ(ReadText(log), c.opened + "\n");
    else
    {
      EXPECT_EQ(r.err, "ogx-host: --help-page: " + c.opened + "\n");
      EXPECT_FALSE(fs::exists(log)) << "no browser starts";
    }
  }
  fs::remove_all(work);
}

TEST(FrontEndHelpTest, APageTheBrowserDoesNotTakeIsAFailure)
{
  const fs::path work = WorkDir("helpfails");
  const fs::path log = work / "browser.log";
  const fs::path noPage = InstallModule(work / "module", "onoiseoperator.html");
  struct Case
  {
    const char* what;
    std::string browser;
    std::vector<std::string> args;
    std::string error;   // a part of what stderr says
  };
  const std::vector<Case> cases = {
    {"a browser that fails", "/bin/false", {}, "was not opened: the web browser could not be started or ended with a "
                                               "failure (file://"},
    {"a browser that is not there", (work / "no-such-browser").string(), {}, "the web browser could not be started"},
    // Known before any browser starts: the page file is not there.
    {"a page that is not there", RECORDER, {"--module", noPage.string()},
     "was not opened: there is no file " + (work / "module" / "help" / "content" / "onoiseoperator.html").string()},
    {"a parameter on a page that is not there", RECORDER, {"--module", noPage.string(), "--help-page", "ONOISEOPERATOR",
                                                           "Noise/Scale"},
     "there is no help page " + (work / "module" / "help" / "content" / "onoiseoperator.html").string()},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    fs::remove(log);
    const BrowserScope browser(c.browser, log);
    std::vector<std::string> args = c.args;
    if (std::find(args.begin(), args.end(), "--help-page") == args.end())
      args.insert(args.end(), {"--help-page", "ONOISEOPERATOR", "NOISEOPERATOR_SCALE"});
    const RunResult r = RunHost(args, work);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
    EXPECT_FALSE(fs::exists(log)) << "the recorder never ran";
  }
  fs::remove_all(work);
}

TEST(FrontEndHelpTest, CtrlCEndsABrowserThatNeverReturns)
{
  // The browser ignores Ctrl-C and SIGTERM and never ends: the front end still ends with 130 and takes
  // the browser with it.
  const fs::path work = WorkDir("helphang");
  const fs::path pidFile = work / "browser.pid";
  const fs::path script = work / "browser.sh";
  WriteText(script, "#!/bin/sh\ntrap '' INT TERM\necho $$ > '" + pidFile.string() + "'\nexec sleep 1000\n");
  fs::permissions(script, fs::perms::owner_all);
  const BrowserScope browser(script.string() + " %s", work / "unused.log");
  const pid_t host = fork();
  if (host == 0)
  {
    const int out = open((work / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((work / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execl(OGX_HOST_EXE, OGX_HOST_EXE, "--help-page", "ONOISEOPERATOR", "NOISEOPERATOR_SCALE", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(host, 0);
  pid_t browserPid = 0;
  while (browserPid == 0)
  {
    int status = 0;
    ASSERT_EQ(waitpid(host, &status, WNOHANG), 0) << "the front end ended before the browser started";
    if (const std::string text = ReadText(pidFile); !text.empty() && text.back() == '\n')
      browserPid = static_cast<pid_t>(std::stol(text));
    else
      usleep(2000);
  }
  kill(host, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(host, &status, 0), host);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(ReadText(work / "stderr.txt"), "ogx-host: --help-page: interrupted; the web browser was ended\n");
  EXPECT_NE(kill(browserPid, 0), 0) << "the browser is still there";
  fs::remove_all(work);
}
