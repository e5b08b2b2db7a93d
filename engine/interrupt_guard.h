// Ctrl+C in the command-line program: the keyboard is never left
// half-written.
//
// While a guard lives, Ctrl+C (SIGINT; on linux also the end of the
// terminal, SIGHUP, and a polite kill, SIGTERM or SIGQUIT; on Windows
// Ctrl+Break too) no longer ends the process. Before the transfer's header
// it asks the program to stop, which it does at its next step, having
// written nothing. From the header until the transfer's end it is refused
// with a message on standard error. After the transfer it asks the program
// to stop waiting for the keyboard (leaving cannot harm it then).
//
// The handlers only touch lock-free atomics and write one message, so a
// signal may come on any thread at any time. One guard at a time.
#pragma once

namespace fu {

class InterruptGuard {
 public:
  // messageFd: where a refusal is written (linux; Windows: standard error).
  explicit InterruptGuard(int messageFd = 2);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Whether a stop was asked for (and not refused).
  static bool Interrupted();
  // Right before the header: true, and from now on every stop is refused,
  // unless a stop was asked for already (false: do not write).
  bool BeginWriting();
  // The transfer has ended: a stop may be asked for again.
  void EndWriting();
  // How many stops were refused while writing.
  static int Refused();
};

}  // namespace fu
