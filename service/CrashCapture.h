#pragma once
// Process-wide traces of this run (run file, exception file) that the exit
// handler and the crash-signal handler reach without the service object.
#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace svc {

extern std::atomic<bool> processExiting;      // set at exit; no run file is written after it
extern std::string runFileCopyPath;           // set once, before the exit handler is registered
extern std::string exceptionFilePath;         // set once, when the exception file opened
extern std::atomic<int> exceptionFd;          // -1 when there is no exception file
extern std::atomic<std::mutex*> exitRunLock;  // held while the run file is being written

// Exit handler: stops run-file writes, then removes this run's files.
void atExitCleanup();
// Registers atExitCleanup with atexit, once per process.
void registerExitCleanupOnce();

// Records the module that holds the service's code, for the exception lines.
void locateModule();
// Installs crashSignalHandler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and
// SIGTRAP, once per process. False when they were installed before.
bool installCrashHandlers();
void crashSignalHandler(int signal, siginfo_t* info, void* context);

constexpr std::size_t kExceptionLineMax = 240;  // including the final LF

// One exception line into out (kExceptionLineMax bytes); returns its length.
// calledFrom 0 means no return address into the module was found.
std::size_t formatExceptionLine(char* out, std::int64_t time, int signal, bool hasInfo, std::uintptr_t faultAddress,
                                std::uintptr_t pc, std::uintptr_t calledFrom, long threadId);
// For tests and the handler: the module's name and code range.
void setModuleForLines(const char* name, std::uintptr_t start, std::uintptr_t end);

}  // namespace svc
