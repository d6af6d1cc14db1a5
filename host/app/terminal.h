// What the front end shows on the terminal, and how Ctrl-C reaches the work under way.
//
// Terminal shows what the module writes while it writes it. Console lines and the front end's own lines
// go to stdout, diagnostics and errors to stderr. On a terminal the status bar is one line redrawn in
// place; elsewhere each new status text is a line, and the percent is shown in steps of ten. The host
// calls the listeners from whichever thread writes, so output is serialised here.
//
// Ctrl-C asks the running build and writers to stop (the module's loops test the build thread's break
// flag; the writers ask between pieces); the run then lists what it left undone and ends with 130. A
// second Ctrl-C ends the process at once, after removing the files being written.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>

#include "host/core/log.h"
#include "host/core/string.h"

class HostThread;

namespace host::app
{
// The front end's exit codes (README, "Exit codes").
inline constexpr Int32 EXIT_OK = 0;
inline constexpr Int32 EXIT_OBJECT_FAILED = 1;
inline constexpr Int32 EXIT_UNUSABLE = 2;
inline constexpr Int32 EXIT_INTERRUPTED = 130;   // 128 + SIGINT, as shells report it

class Terminal
{
public:
  // quiet: only errors and warnings are shown.
  explicit Terminal(Bool quiet);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void Info(const String& line);
  // Errors and warnings show also with --quiet.
  void Error(const String& line) { Print(stderr, "ogx-host: " + line); }
  void Warning(const String& line) { Print(stderr, "ogx-host: warning: " + line); }

private:
  void Print(std::FILE* stream, const String& line);
  void Status(const StatusEvent& e);
  String StatusText() const;
  void EraseStatusLine();
  void DrawStatusLine();

  const Bool _quiet;
  const Bool _tty;
  std::mutex _mutex;
  String _text;
  Int32 _percent = 0;
  Int32 _printedPercent = -1;
  Bool _shown = false;   // the status bar holds something
  Bool _drawn = false;   // the status line is on the terminal now
};

// Whether Ctrl-C was pressed during this run.
Bool Interrupted();

// Points the Ctrl-C handler at the build's thread while the terrains are built. The handler itself is
// installed once and stays: a Ctrl-C while the run winds up (freeing the document, unloading the module)
// is still counted, and a second one still ends the process with 130.
class InterruptScope
{
public:
  // interruptCalls: Ctrl-C also breaks off the system call the thread that takes it waits in (callers
  // such as the interpreter's wait for a child retry it), so that the handler runs at once even where
  // handlers are held back until a call returns (the thread sanitizer's runtime does that).
  explicit InterruptScope(HostThread* thread, Bool interruptCalls = false);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// While it lives, the first Ctrl-C ends the processes this one started (and those they started): a web
// browser that a help page waits for and that never returns would otherwise hold the run, and stay
// behind it. They are asked to end (SIGTERM) and, a second later, made to (SIGKILL). Needs an
// InterruptScope for Ctrl-C to be counted.
class ChildProcessGuard
{
public:
  ChildProcessGuard();
  ~ChildProcessGuard();
  ChildProcessGuard(const ChildProcessGuard&) = delete;
  ChildProcessGuard& operator=(const ChildProcessGuard&) = delete;

private:
  struct Watch;
  std::unique_ptr<Watch> _watch;
};
} // namespace host::app
