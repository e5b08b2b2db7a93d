// Stop requests while the firmware is written: the keyboard is never left
// half-written.
//
// The stops a guard holds off: on linux SIGINT (Ctrl+C), SIGTERM (a polite
// kill), SIGHUP (the terminal went away) and SIGQUIT; on Windows Ctrl+C and
// Ctrl+Break, and the console closing or the session ending, which are
// answered once the transfer has ended (the system ends the process then;
// a program that loads the window system's libraries hears of a log off or
// a shutdown only through its windows, platform/session.h).
//
// Two scopes:
// - WholeRun (the command-line program): for the guard's whole life. Before
//   the transfer's header a stop asks the program to stop, which it does at
//   its next step, having written nothing (BeginWriting says no). From the
//   header until the transfer's end a stop is refused with a message. After
//   the transfer it asks the program to stop waiting for the keyboard
//   (leaving cannot harm it then).
// - WritingOnly (the window program): only from BeginWriting to EndWriting
//   are the stops held off and refused with a message; outside that span
//   they do what they did before (by default they end the process).
//
// Never blocking: the signal handlers only touch lock-free atomics and write
// one byte to a non-blocking pipe (a byte that does not fit is dropped). The
// refusal is written by a thread of the guard's own, the only one that may
// wait on a full pipe or a dead terminal; stops that come while it waits are
// said together, with their count. On Windows the console handler, on a
// thread the system makes for each event, only counts and sets an event.
// SIGPIPE is ignored while a guard lives: a closed pipe on an output must
// not end a transfer either.
//
// The messages (to messageFd; <program> is the name given). The first
// refusal of a writing span:
//   "\n<program>: the firmware is being written; stopping now could leave
//    the keyboard unusable. Ctrl+C is refused until the transfer has
//    ended.\n"                                                   (WholeRun)
//   "\n<program>: ... unusable. Requests to stop are refused until the
//    transfer has ended.\n"                                   (WritingOnly)
// then the ones that came before the thread could say them, in the same
// write, and each later batch on its own ("\n" first):
//   "<program>: 3 more stops refused; the transfer goes on.\n"
//   ("1 more stop refused" for one).
//
// One guard at a time. BeginWriting and EndWriting may be called on any
// thread (the transfer's) while another (the UI thread) runs; the guard is
// made and ended around them.
#pragma once

#include <memory>
#include <string_view>

namespace fu {

class InterruptGuard {
 public:
  enum class Scope {
    WholeRun,     // stop before the header, refused while writing, stop after
    WritingOnly,  // refused while writing; otherwise as without the guard
  };

  // program: the name the messages start with. messageFd: where refusals
  // are written (a file descriptor; on Windows one of the C runtime's).
  InterruptGuard(Scope scope, std::string_view program, int messageFd = 2);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Whether a stop was asked for (and not refused). WritingOnly: only on
  // Windows, where a stop outside the writing lets the process end.
  static bool Interrupted();
  // Right before the header: true, and from now on every stop is refused,
  // unless a stop was asked for already (false: do not write).
  bool BeginWriting();
  // The transfer has ended: the stops are no longer refused.
  void EndWriting();
  // How many stops this guard refused.
  static int Refused();

 private:
  struct Speaker;  // the thread that says the refusals
  Scope scope_;
  std::unique_ptr<Speaker> speaker_;
};

}  // namespace fu
