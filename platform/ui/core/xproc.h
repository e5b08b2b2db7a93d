// Windows findable from other processes of the same user: the window
// core's interface to them.
//
// Private to the window system. A top-level window that has a class or a
// title is published here; FindWindowW asks FindRemote after it found nothing
// in this process, and SendMessageW hands a remote handle to SendRemote.
// Implemented on linux by ui/xproc/ (UNIX sockets in a per-user rendezvous
// directory) and on Windows by ui/windows/xproc_win.cpp (native windows that
// the system's FindWindowW and SendMessageW reach).
//
// A message to another process's window waits at most kAnswerLimitMs on the
// clock for its answer; a peer that is stopped or does not answer counts as
// not answering.
//
// Message parameters cross as plain 64-bit integers; pointers do not travel.
#pragma once

#include <functional>
#include <string>

#include "platform/win32types.h"

namespace fu::xproc {

// Runs on this module's server thread for every message another process
// sends to a published window. It must hand the message to the window's UI
// thread, wait until it has been handled and return the answer (like a
// SendMessage from another thread). It may still be called for a short while
// after Unpublish returned; for a window that no longer exists it returns 0.
using Deliver = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

// The message Deliver receives when another process calls SetForegroundWindow
// on the window (SetForegroundRemote): bring the window to the front. Outside
// every range of window messages, so it meets no real message number.
constexpr UINT kRaiseMessage = 0x00010001;

// How long a call to another process's window waits for the answer (the
// system's own measure of a window that does not respond).
constexpr DWORD kAnswerLimitMs = 5000;

// Makes a top-level window of this process findable by other processes.
// Publishing the same window again replaces its class, title and callback.
// Returns false when the rendezvous directory is unusable (then the window
// is simply not findable from outside).
bool Publish(HWND local, std::u16string className, std::u16string title, Deliver deliver);
// The window's title changed (SetWindowTextW).
void Retitle(HWND local, std::u16string title);
// The window is destroyed or no longer findable. Unknown windows are ignored.
void Unpublish(HWND local);

// A published window of another process of this user whose class and title
// match exactly (a null argument matches any). Returns a handle that
// IsRemote recognises, the same handle for the same window every time, or
// nullptr. Windows of this process are never returned.
HWND FindRemote(LPCWSTR className, LPCWSTR title);
// True for handles made by FindRemote (the window may have died since).
bool IsRemote(HWND window);

// Sends a message to a remote window and waits for its answer, at most
// kAnswerLimitMs. A peer that is gone, dies during the call, does not answer
// in time, belongs to another user or has no such window any more gives 0
// and *delivered = false; an answer gives *delivered = true.
LRESULT SendRemote(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                   bool* delivered = nullptr);
// Asks the owner of a remote window to bring it to the front (kRaiseMessage).
// TRUE when the owner handled the request.
BOOL SetForegroundRemote(HWND window);

// The rendezvous directory, created when missing: the first of its names
// that is (or can be made) a private folder of ours; empty when none can be
// used safely. Exposed for tests and tools.
std::string RendezvousDirectory();

// For tests: the folders that stand for /run and /tmp ("" restores them).
void SetRendezvousRootsForTesting(const std::string& run, const std::string& tmp);

}  // namespace fu::xproc
