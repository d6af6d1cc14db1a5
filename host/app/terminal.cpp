// The front end's terminal output and its Ctrl-C handling; see terminal.h.
#include "terminal.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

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

InterruptScope::InterruptScope(HostThread* thread)
{
  g_buildThread.store(thread);
  struct sigaction action{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

InterruptScope::~InterruptScope()
{
  g_buildThread.store(nullptr);
}
} // namespace host::app
