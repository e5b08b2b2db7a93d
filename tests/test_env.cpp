// The system calls behind tests/test_env.h: POSIX on linux, Win32 on Windows.
#include "test_env.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <cwchar>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Gives tests one set of calls for environment variables, temporary folders and child processes,
// with POSIX or Win32 code behind them. A child's life begins in Start, which builds its
// environment through ChildEnvironment and redirects its output, and it ends in Reap, which Poll,
// Wait and Kill all go through. The flags started_ and ended_ guard these calls, so an object runs
// at most one child, and a reaped child is not signalled or waited for again. ScopedEnv uses
// SetEnv both for its change and for putting the old value back.
extern char** environ;
#endif

namespace fu::testenv {
namespace {

#ifdef _WIN32
// Names of environment variables are compared without letter case there.
bool NameStartsWith(const std::string& name, const std::string& prefix) {
  if (prefix.size() > name.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto a = static_cast<unsigned char>(name[i]);
    const auto b = static_cast<unsigned char>(prefix[i]);
    if (std::toupper(a) != std::toupper(b)) return false;
  }
  return true;
}
bool SameName(const std::string& a, const std::string& b) { return a.size() == b.size() && NameStartsWith(a, b); }

// The first call only measures and the second fills the string. The length is passed explicitly,
// so no terminating zero is counted or stored. Empty text returns early because the conversion
// treats a length of 0 as an error.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), units);
  return out;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr,
                        nullptr);
  return out;
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring QuoteArgument(const std::wstring& arg) {
  // An empty argument needs quotes too, or it would vanish from the command line and shift the
  // ones after it.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // Backslashes are held back until the next character shows whether they stand before a quote.
  // For a\"b one is held when the quote comes, so 1 * 2 + 1 = 3 are written and then the quote.
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes double only in front of a quote, which gets one of its own.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');  // before the closing quote
  out.push_back(L'"');
  return out;
}

// A handle the child may inherit, for one of its standard handles.
HANDLE Inheritable(DWORD which) {
  const HANDLE own = ::GetStdHandle(which);
  HANDLE copy = nullptr;
  // The process may have no such standard handle, which gives null here. The TRUE makes the copy
  // inheritable whatever the original is, and the caller has to close it.
  if (own == nullptr || own == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}
#else
// Searching backwards from position 0 can match only at the start. An empty prefix matches every
// name, so an empty entry in dropPrefixes drops all inherited variables.
bool NameStartsWith(const std::string& name, const std::string& prefix) { return name.rfind(prefix, 0) == 0; }
bool SameName(const std::string& a, const std::string& b) { return a == b; }
#endif

std::string NameOf(const std::string& entry) {
  // Windows keeps per-drive folders as "=C:=C:\..."; the name never starts
  // at that first "=".
  const std::size_t end = entry.find('=', 1);
  // "PATH=/bin" has its "=" at 4 and gives "PATH"; "=C:=C:\x" gives "=C:". An entry without a
  // later "=" is returned whole, since end is then npos.
  return entry.substr(0, end);
}

// This process's environment entries, filtered, with the extra ones last.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& own, const std::vector<std::string>& extra,
                                          const std::vector<std::string>& dropPrefixes) {
  std::vector<std::string> result;
  for (const std::string& entry : own) {
    const std::string name = NameOf(entry);
    bool drop = false;
    // The test's own folder of keyboard locks stays (test_main.cpp), so that
    // its programs never contend with those of the tests beside it.
    const bool isolation = SameName(name, "FLASHUPGRADE_LOCK_DIR") || SameName(name, "FLASHUPGRADE_MACHINE_STATE_DIR");
    for (const std::string& prefix : dropPrefixes) drop = drop || (NameStartsWith(name, prefix) && !isolation);
    for (const std::string& e : extra) drop = drop || SameName(name, NameOf(e));
    if (!drop) result.push_back(entry);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

}  // namespace

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  // The C runtime's copy and the process's own: children get the latter.
  // An empty value removes the variable there.
  ::_putenv_s(name, value != nullptr ? value : "");
  ::SetEnvironmentVariableA(name, value != nullptr && *value != 0 ? value : nullptr);
#else
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

void UnsetEnv(const char* name) { SetEnv(name, nullptr); }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  // Keeps "not set" apart from "set to an empty value", which old_ alone could not do.
  had_ = old != nullptr;
  // The text is copied before SetEnv runs, because changing the variable may invalidate the
  // pointer from getenv.
  if (had_) old_ = old;
  SetEnv(name, value);
}

// Nested objects for the same name work because they are destroyed in reverse order, each putting
// back what it found.
ScopedEnv::~ScopedEnv() { SetEnv(name_.c_str(), had_ ? old_.c_str() : nullptr); }

std::filesystem::path MakeTempDir(const std::string& prefix) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return {};
#ifdef _WIN32
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder =
        base / (prefix + std::to_string(ProcessId()) + "-" + std::to_string(counter++) + "-" +
                std::to_string(::GetTickCount() & 0xFFFF));
    if (std::filesystem::create_directory(folder, error)) return folder;
  }
  return {};
#else
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
#endif
}

#ifdef _WIN32
constexpr const char* kUserStateVariable = "LOCALAPPDATA";
constexpr const char* kStateFolderName = "FlashUpgrade";
#else
constexpr const char* kUserStateVariable = "XDG_STATE_HOME";
constexpr const char* kStateFolderName = "flashupgrade";
#endif

std::filesystem::path StateFolderIn(const std::filesystem::path& base) { return base / kStateFolderName; }

std::vector<std::string> StateFolderEnvironment(const std::filesystem::path& base) {
  return {std::string(kUserStateVariable) + "=" + base.string(),
          "FLASHUPGRADE_MACHINE_STATE_DIR=" + StateFolderIn(base).string()};
}

ScopedStateFolder::ScopedStateFolder(const std::filesystem::path& base)
    : user_(kUserStateVariable, base.string().c_str()),
      machine_("FLASHUPGRADE_MACHINE_STATE_DIR", StateFolderIn(base).string().c_str()) {}

int ProcessId() {
#ifdef _WIN32
  return static_cast<int>(::GetCurrentProcessId());
#else
  return static_cast<int>(::getpid());
#endif
}

std::string SelfPath() {
#ifdef _WIN32
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A length of 0 means failure and one equal to the buffer size means a cut path; both give an
  // empty string.
  path.resize(length < path.size() ? length : 0);
  return Utf8(path);
#else
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  // readlink adds no terminating zero and returns -1 on failure, so the string is cut to the
  // returned length or emptied.
  path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return path;
#endif
}

ChildProcess::~ChildProcess() {
  // Kill also waits for the end, so no zombie process is left behind. It must come before the
  // handle is closed, as it needs that handle.
  if (started_ && !ended_) Kill();
#ifdef _WIN32
  if (process_ != nullptr) ::CloseHandle(process_);
#endif
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv, const std::vector<std::string>& dropPrefixes,
                         const std::string& outputFile, const std::string& errorFile) {
  // A failed Start leaves started_ false, so the object can try again; after a successful one it
  // is used up.
  if (started_) return false;
#ifdef _WIN32
  std::vector<std::string> own;
  if (wchar_t* block = ::GetEnvironmentStringsW(); block != nullptr) {
    // The system's block is a row of zero-terminated strings closed by an empty one, which ends
    // the loop.
    for (const wchar_t* entry = block; *entry != 0; entry += std::wcslen(entry) + 1) own.push_back(Utf8(entry));
    ::FreeEnvironmentStringsW(block);
  }
  std::vector<std::wstring> entries;
  for (const std::string& e : ChildEnvironment(own, extraEnv, dropPrefixes)) entries.push_back(Wide(e));
  // The block is sorted by name, without letter case, as the system keeps it.
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& e : entries) block += e + L'\0';
  // The extra zero closes the block: A=1 and B=2 become A=1, zero, B=2, zero, zero.
  block += L'\0';

  const std::wstring exe = Wide(program);
  // The program comes first because the child reads the first part of its command line as argv[0].
  std::wstring commandLine = QuoteArgument(exe);
  for (const std::string& a : args) commandLine += L" " + QuoteArgument(Wide(a));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE output = nullptr;
  HANDLE input = nullptr;
  HANDLE error = nullptr;
  if (!outputFile.empty() || !errorFile.empty()) {
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    auto create = [&inherit](const std::string& file) {
      const HANDLE h = ::CreateFileW(Wide(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      return h != INVALID_HANDLE_VALUE ? h : nullptr;
    };
    // STARTF_USESTDHANDLES replaces all three standard handles together, so a stream that is not
    // redirected gets a copy of this process's own.
    output = outputFile.empty() ? Inheritable(STD_OUTPUT_HANDLE) : create(outputFile);
    error = errorFile.empty() ? Inheritable(STD_ERROR_HANDLE) : create(errorFile);
    input = Inheritable(STD_INPUT_HANDLE);
    if ((!outputFile.empty() && output == nullptr) || (!errorFile.empty() && error == nullptr)) {
      for (HANDLE h : {output, input, error}) {
        if (h != nullptr) ::CloseHandle(h);
      }
      return false;
    }
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
  }
  PROCESS_INFORMATION info{};
  const BOOL ok = ::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr,
                                   (startup.dwFlags & STARTF_USESTDHANDLES) != 0,
                                   CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info);
  // The child has inherited its own copies by now, so these are closed whether or not it started.
  for (HANDLE h : {output, input, error}) {
    if (h != nullptr) ::CloseHandle(h);
  }
  if (!ok) return false;
  ::CloseHandle(info.hThread);
  process_ = info.hProcess;
#else
  std::vector<std::string> own;
  for (char** e = environ; *e != nullptr; ++e) own.emplace_back(*e);
  std::vector<std::string> env = ChildEnvironment(own, extraEnv, dropPrefixes);
  std::vector<char*> envp;
  // envp and argv point into the strings of env and argStrings, so those vectors must stay
  // unchanged until posix_spawn returns.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!outputFile.empty()) {
    // The file actions are carried out in the child, so this process's own output stays where it
    // was.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = -1;
  const int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno. It takes program as a
  // path, without a search through PATH.
  if (result != 0) return false;
  pid_ = pid;
#endif
  started_ = true;
  return true;
}

bool ChildProcess::Reap(bool block) {
  if (!started_ || ended_) return ended_;
#ifdef _WIN32
  if (::WaitForSingleObject(process_, block ? INFINITE : 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  ended_ = true;
  exited_ = true;
  exitCode_ = static_cast<int>(code);
#else
  int status = 0;
  pid_t done = -1;
  do {
    done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) return false;
  ended_ = true;
  exited_ = WIFEXITED(status);
  exitCode_ = exited_ ? WEXITSTATUS(status) : -1;
  endSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
#endif
  return true;
}

bool ChildProcess::Poll() { return Reap(false); }

void ChildProcess::Wait() { Reap(true); }

void ChildProcess::Kill() {
  if (!started_ || ended_) return;
#ifdef _WIN32
  ::TerminateProcess(process_, 1);
  Reap(true);
#else
  ::kill(pid_, SIGKILL);
  Reap(true);
#endif
  // Overrides what Reap recorded, since on Windows a terminated child looks like a normal exit
  // with code 1. A child that had already ended but was not yet reaped is marked this way too, so
  // call Poll first if its exit code matters.
  exited_ = false;
  exitCode_ = -1;
}

std::string CommandOutput(const std::string& command) {
  std::string out;
#ifdef _WIN32
  FILE* p = _popen(command.c_str(), "r");
#else
  FILE* p = popen(command.c_str(), "r");
#endif
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
#ifdef _WIN32
  _pclose(p);
#else
  pclose(p);
#endif
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}
#ifndef _WIN32
// The ended_ check keeps the signal from reaching an unrelated process that was given the same id
// after the child was reaped.
bool ChildProcess::SendSignal(int signal) { return started_ && !ended_ && ::kill(pid_, signal) == 0; }
#endif

}  // namespace fu::testenv
