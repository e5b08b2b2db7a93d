// What several tests need from the system, the same on linux and Windows:
// environment variables, a private temporary folder, the test's own program
// and process id, and a child process to start, watch and end.
//
// Compile tests/test_env.cpp into the test executable that includes this.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fu::testenv {

// Sets (value not null) or removes (value null) an environment variable of
// this process.
void SetEnv(const char* name, const char* value);
void UnsetEnv(const char* name);

// Sets or removes a variable for the life of the object, then puts back what
// was there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// A new, empty folder of this process's own in the system's temporary
// folder, its name starting with prefix. Empty path when it cannot be made.
std::filesystem::path MakeTempDir(const std::string& prefix);

int ProcessId();

// The environment that puts the programs' state folder (the upgrade
// history) into `base`, whichever account runs the test: this user's
// (XDG_STATE_HOME, on Windows LOCALAPPDATA) and the administrator's
// machine-wide one (FLASHUPGRADE_MACHINE_STATE_DIR) are then one folder,
// StateFolderIn(base). As "NAME=value" entries for a child, or set for the
// life of a ScopedStateFolder.
std::filesystem::path StateFolderIn(const std::filesystem::path& base);
std::vector<std::string> StateFolderEnvironment(const std::filesystem::path& base);
class ScopedStateFolder {
 public:
  explicit ScopedStateFolder(const std::filesystem::path& base);

 private:
  ScopedEnv user_;
  ScopedEnv machine_;
};

// What a shell command prints on standard output, without its trailing
// line breaks and blanks ("" when it cannot run).
std::string CommandOutput(const std::string& command);

// The full path of the running program.
std::string SelfPath();

// One child process.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Ends a child that still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program with the arguments. Its environment is this process's,
  // without the variables whose names start with one of dropPrefixes (the
  // test's folders of keyboard locks and of the machine-wide state,
  // FLASHUPGRADE_LOCK_DIR and FLASHUPGRADE_MACHINE_STATE_DIR, stay) or that
  // extraEnv sets, plus the "NAME=value" entries of extraEnv. Its
  // standard output goes to outputFile and its standard error to errorFile
  // (each created or emptied) unless that is empty. False when it could not
  // be started.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& extraEnv = {}, const std::vector<std::string>& dropPrefixes = {},
             const std::string& outputFile = {}, const std::string& errorFile = {});

  bool Started() const { return started_; }
  // Whether the child has ended, without waiting.
  bool Poll();
  // Waits until the child ends.
  void Wait();
  // Ends the child at once; it then counts as not having exited by itself.
  void Kill();
#ifndef _WIN32
  // Sends the child a signal (SIGINT: what Ctrl+C in its terminal sends).
  bool SendSignal(int signal);
#endif

  // Once it has ended: whether it exited by itself, and its exit code.
  bool Exited() const { return ended_ && exited_; }
  int ExitCode() const { return exitCode_; }
  // The signal that ended it (linux; 0 when it exited, and on Windows).
  int EndSignal() const { return endSignal_; }

 private:
  bool Reap(bool block);

  bool started_ = false;
  bool ended_ = false;
  bool exited_ = false;
  int exitCode_ = -1;
  int endSignal_ = 0;
#ifdef _WIN32
  void* process_ = nullptr;
#else
  int pid_ = -1;
#endif
};

}  // namespace fu::testenv
