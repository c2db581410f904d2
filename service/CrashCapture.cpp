#include "CrashCapture.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "DataFiles.h"
#include "ModuleInfo.h"
#include "ServiceTestSeams.h"

namespace svc {

std::atomic<bool> processExiting{false};
std::string runFileCopyPath;
std::string exceptionFilePath;
std::atomic<int> exceptionFd{-1};
std::atomic<std::mutex*> exitRunLock{nullptr};

namespace {

std::atomic<int> signalLineCount{0};
char moduleName[64] = "plugin";
std::uintptr_t codeStart = 0;
std::uintptr_t codeEnd = 0;
struct sigaction savedActions[NSIG];
std::atomic<bool> handlersInstalled{false};

constexpr int kCapturedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

const char* signalName(int signal) {
  switch (signal) {
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGBUS: return "SIGBUS";
    case SIGSEGV: return "SIGSEGV";
    default: return "SIG?";
  }
}

// Appends to a fixed buffer without allocating (signal context). A field that
// does not fit is cut at the limit and every later field is dropped.
class LineWriter {
 public:
  explicit LineWriter(char* out) : out_(out) {}
  void text(const char* s) {
    while (*s != '\0') {
      if (length_ >= kExceptionLineMax - 1) {
        full_ = true;
        return;
      }
      out_[length_++] = *s++;
    }
  }
  void hex(std::uintptr_t value) {
    char digits[17];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0 && n < 16);
    reversed(digits, n);
  }
  void decimal(std::int64_t value) {
    char digits[21];
    int n = 0;
    const bool negative = value < 0;
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0 && n < 20);
    if (negative) text("-");
    reversed(digits, n);
  }
  bool full() const { return full_; }
  std::size_t finish() {
    out_[length_++] = '\n';
    return length_;
  }

 private:
  void reversed(const char* digits, int n) {
    char forward[22];
    for (int i = 0; i < n; ++i) forward[i] = digits[n - 1 - i];
    forward[n] = '\0';
    text(forward);
  }
  char* out_;
  std::size_t length_ = 0;
  bool full_ = false;
};

// Looks upwards from sp for the first word that points into our code. Memory
// is read through the kernel so an unmapped page ends the scan instead of
// faulting inside the handler.
std::uintptr_t findReturnIntoModule(std::uintptr_t sp) {
  if (sp == 0 || codeStart == 0) return 0;
  const std::uintptr_t limit = sp + 65536;
  std::uintptr_t address = (sp + 7) & ~static_cast<std::uintptr_t>(7);
  alignas(8) unsigned char page[4096];
  const pid_t self = getpid();
  while (address + 8 <= limit) {
    const std::uintptr_t pageEnd = (address | 4095) + 1;
    const std::size_t chunk = ((pageEnd < limit ? pageEnd : limit) - address) & ~static_cast<std::size_t>(7);
    if (chunk == 0) break;
    iovec local{page, chunk};
    iovec remote{reinterpret_cast<void*>(address), chunk};
    if (process_vm_readv(self, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(chunk)) return 0;
    for (std::size_t offset = 0; offset < chunk; offset += 8) {
      std::uintptr_t word;
      std::memcpy(&word, page + offset, sizeof word);
      if (word > codeStart && word < codeEnd) return word;
    }
    address += chunk;
  }
  return 0;
}

void writeModuleOffset(LineWriter& line, std::uintptr_t address) {
  line.text(moduleName);
  line.text("+0x");
  line.hex(address - codeStart);
}

}  // namespace

std::size_t formatExceptionLine(char* out, std::int64_t time, int signal, bool hasInfo, std::uintptr_t faultAddress,
                                std::uintptr_t pc, std::uintptr_t calledFrom, long threadId) {
  LineWriter line(out);
  line.decimal(time);
  line.text(" ");
  line.text(signalName(signal));
  if (hasInfo && signal != SIGABRT) {
    line.text(" addr 0x");
    line.hex(faultAddress);
  }
  if (codeStart <= pc && pc < codeEnd) {
    line.text(" at ");
    writeModuleOffset(line, pc);
    line.text(" OURS");
  } else {
    line.text(" at 0x");
    line.hex(pc);
    if (calledFrom != 0) {
      line.text(" called from ");
      writeModuleOffset(line, calledFrom);
    }
  }
  line.text(" tid ");
  line.decimal(threadId);
  return line.finish();
}

void setModuleForLines(const char* name, std::uintptr_t start, std::uintptr_t end) {
  const std::string cut = utf8Head(name != nullptr && name[0] != '\0' ? name : "plugin", sizeof moduleName - 1);
  std::memcpy(moduleName, cut.c_str(), cut.size() + 1);
  codeStart = start;
  codeEnd = end;
}

void locateModule() {
  const z27lic::ModuleRange range = z27lic::moduleCodeRange(reinterpret_cast<const void*>(&crashSignalHandler));
  const std::size_t slash = range.path.rfind('/');
  const std::string name = slash == std::string::npos ? range.path : range.path.substr(slash + 1);
  setModuleForLines(name.c_str(), range.start, range.end);
}

void crashSignalHandler(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const int fd = exceptionFd.load();
  if (fd >= 0 && signalLineCount.fetch_add(1) <= 7) {
    std::uintptr_t pc = 0;
    std::uintptr_t sp = 0;
    if (context != nullptr) {
      const auto* machine = static_cast<const ucontext_t*>(context);
      pc = static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
      sp = static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_RSP]);
    }
    const bool ours = codeStart <= pc && pc < codeEnd;
    const std::uintptr_t calledFrom = ours ? 0 : findReturnIntoModule(sp);
    char buffer[kExceptionLineMax];
    const std::size_t length =
        formatExceptionLine(buffer, static_cast<std::int64_t>(std::time(nullptr)), signal, info != nullptr,
                            info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0, pc, calledFrom,
                            static_cast<long>(syscall(SYS_gettid)));
    ssize_t written = write(fd, buffer, length);
    (void)written;
  }
  if (signal > 0 && signal < NSIG) sigaction(signal, &savedActions[signal], nullptr);
  // Only a fault the kernel raised is safe to return from: the instruction
  // runs again under the restored action. Everything else (kill, raise,
  // abort, a breakpoint that already moved past itself) is raised again so
  // the process still dies by its signal.
  const bool kernelFault = info != nullptr && info->si_code > 0 &&
                           (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE);
  if (!kernelFault) raise(signal);
  errno = savedErrno;
}

bool installCrashHandlers() {
  if (handlersInstalled.exchange(true)) return false;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = crashSignalHandler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (const int signal : kCapturedSignals) {
    struct sigaction previous;
    std::memset(&previous, 0, sizeof previous);
    if (sigaction(signal, nullptr, &previous) != 0) continue;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction == crashSignalHandler) {
      // Never hand a signal back to ourselves.
      std::memset(&previous, 0, sizeof previous);
      previous.sa_handler = SIG_DFL;
    }
    // Saved before installing, so a signal in between finds the old action.
    savedActions[signal] = previous;
    sigaction(signal, &action, nullptr);
  }
  return true;
}

namespace {
// The process whose run the files belong to. A child the host forks inherits
// the exit handler; its exit must not remove the parent's files.
std::atomic<pid_t> cleanupOwner{0};
}  // namespace

void atExitCleanup() {
  const pid_t owner = cleanupOwner.load();
  if (owner != 0 && owner != getpid()) return;
  processExiting.exchange(true);
  // A thread that is writing the run file right now finishes first; one that comes
  // later sees the flag. The wait is bounded so exit never hangs.
  std::mutex* lock = exitRunLock.load();
  bool locked = false;
  for (int attempt = 0; lock != nullptr && attempt < 2000 && !(locked = lock->try_lock()); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!runFileCopyPath.empty()) std::remove(runFileCopyPath.c_str());
  const int fd = exceptionFd.exchange(-1);
  if (fd >= 0) close(fd);
  if (!exceptionFilePath.empty()) std::remove(exceptionFilePath.c_str());
  if (locked) lock->unlock();
}

void registerExitCleanupOnce() {
  static std::atomic<bool> registered{false};
  if (registered.exchange(true)) return;
  cleanupOwner.store(getpid());
  std::atexit(atExitCleanup);
}

namespace testing {
void resetProcessExit() { processExiting.store(false); }
}  // namespace testing

}  // namespace svc
