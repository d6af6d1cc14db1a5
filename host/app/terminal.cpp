// The front end's terminal output and its Ctrl-C handling; see terminal.h.
#include "terminal.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/core/partialfile.h"
#include "host/core/thread.h"

namespace host::app
{
namespace
{
// Non-terminal output shows the progress in steps of this many percent.
constexpr Int32 PROGRESS_STEP = 10;

std::atomic<HostThread*> g_buildThread{nullptr};
std::atomic<Int32> g_interrupts{0};

extern "C" void OnInterrupt(int)
{
  if (g_interrupts.fetch_add(1) == 0)
  {
    if (HostThread* thread = g_buildThread.load())
      thread->SetBreak();
    return;
  }
  // Only async-signal-safe calls from here on.
  host::RemovePartialFiles();
  static const char message[] = "\nogx-host: interrupted again: stopped at once\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
  ::_exit(EXIT_INTERRUPTED);
}
} // namespace

Terminal::Terminal(Bool quiet) : _quiet(quiet), _tty(isatty(STDOUT_FILENO) == 1)
{
  if (_quiet)
    return;
  Console().SetListener([this](const String& line) { Print(stdout, line); });
  Diagnostics().SetListener([this](const String& line) { Print(stderr, "[diagnostic] " + line); });
  SetStatusListener([this](const StatusEvent& e) { Status(e); });
}

Terminal::~Terminal()
{
  if (_quiet)
    return;
  Console().SetListener(nullptr);
  Diagnostics().SetListener(nullptr);
  SetStatusListener(nullptr);
  std::lock_guard lock(_mutex);
  EraseStatusLine();
}

void Terminal::Info(const String& line)
{
  if (!_quiet)
    Print(stdout, line);
}

void Terminal::Print(std::FILE* stream, const String& line)
{
  std::lock_guard lock(_mutex);
  EraseStatusLine();
  std::fprintf(stream, "%s\n", line.c_str());
  std::fflush(stream);
  DrawStatusLine();
}

void Terminal::Status(const StatusEvent& e)
{
  std::lock_guard lock(_mutex);
  switch (e.kind)
  {
    case StatusEvent::KIND::TEXT:
      if (e.text == _text && _shown)
        return;
      _text = e.text;
      _printedPercent = -1;
      break;
    case StatusEvent::KIND::BAR:
      if (e.percent == _percent && _shown)
        return;
      _percent = e.percent;
      break;
    case StatusEvent::KIND::CLEAR:
      EraseStatusLine();
      _text.clear();
      _percent = 0;
      _shown = false;
      _printedPercent = -1;
      return;
  }
  _shown = true;
  if (_tty)
  {
    EraseStatusLine();
    DrawStatusLine();
    return;
  }
  // A line per new text, and per PROGRESS_STEP reached.
  const Int32 step = _percent / PROGRESS_STEP * PROGRESS_STEP;
  if (e.kind == StatusEvent::KIND::TEXT || step != _printedPercent)
  {
    _printedPercent = step;
    std::fprintf(stdout, "%s\n", StatusText().c_str());
    std::fflush(stdout);
  }
}

String Terminal::StatusText() const
{
  String text = "[status] " + _text;
  if (_percent > 0)
    text += " " + String::IntToString(_percent) + "%";
  return text;
}

void Terminal::EraseStatusLine()
{
  if (_tty && _drawn)
  {
    std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
    _drawn = false;
  }
}

void Terminal::DrawStatusLine()
{
  if (_tty && _shown)
  {
    std::fputs(StatusText().c_str(), stdout);
    std::fflush(stdout);
    _drawn = true;
  }
}

Bool Interrupted()
{
  return g_interrupts.load() > 0;
}

InterruptScope::InterruptScope(HostThread* thread, Bool interruptCalls)
{
  g_buildThread.store(thread);
  struct sigaction action{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = interruptCalls ? 0 : SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

InterruptScope::~InterruptScope()
{
  g_buildThread.store(nullptr);
}

namespace
{
// The processes below this one (children, their children ...), from the parent ids in /proc.
std::vector<pid_t> DescendantProcesses()
{
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec))
  {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(it->path() / "stat");
    std::string text;
    std::getline(stat, text);
    // "pid (command) state ppid ...": the command may hold spaces and parentheses, so read after the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long parent = 0;
    if (rest >> state >> parent)
      children.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> open{getpid()};
  while (!open.empty())
  {
    const pid_t p = open.back();
    open.pop_back();
    const auto [first, last] = children.equal_range(p);
    for (auto it = first; it != last; ++it)
    {
      found.push_back(it->second);
      open.push_back(it->second);
    }
  }
  return found;
}

// Asks every process below this one to end, then ends those left a second later.
void EndChildProcesses()
{
  const std::vector<pid_t> processes = DescendantProcesses();
  for (const pid_t p : processes)
    ::kill(p, SIGTERM);
  constexpr auto GRACE = std::chrono::seconds(1);
  const auto deadline = std::chrono::steady_clock::now() + GRACE;
  for (;;)
  {
    const std::vector<pid_t> left = DescendantProcesses();
    if (left.empty())
      return;
    if (std::chrono::steady_clock::now() >= deadline)
    {
      for (const pid_t p : left)
        ::kill(p, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
} // namespace

struct ChildProcessGuard::Watch
{
  std::mutex mutex;
  std::condition_variable wake;
  Bool done = false;
  std::thread thread;
};

ChildProcessGuard::ChildProcessGuard() : _watch(std::make_unique<Watch>())
{
  Watch* w = _watch.get();
  try
  {
    w->thread = std::thread([w] {
      std::unique_lock lock(w->mutex);
      // Ctrl-C only counts (the handler may do no more); the count is looked at a few times a second.
      while (!w->wake.wait_for(lock, std::chrono::milliseconds(50), [w] { return w->done; }))
        if (Interrupted())
        {
          lock.unlock();
          EndChildProcesses();
          return;
        }
    });
  }
  catch (const std::system_error&)
  {
    // No thread to be had: a Ctrl-C then ends only this process (the second one at once).
  }
}

ChildProcessGuard::~ChildProcessGuard()
{
  {
    std::lock_guard lock(_watch->mutex);
    _watch->done = true;
  }
  _watch->wake.notify_all();
  if (_watch->thread.joinable())
    _watch->thread.join();
}
} // namespace host::app
