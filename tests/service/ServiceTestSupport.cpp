/*
 * Implements the helpers shared by the service tests: scoped temporary folders and HOME, a
 * settable clock hooked into the service, file access, spawned child processes and the local HTTPS
 * server. Temporary state is undone by destructors: TempDir removes its folder, HomeScope restores
 * HOME, FakeClock clears the clock hook, HttpScope clears the report host and HTTP options. The
 * HTTPS fixture is a Python process driven line by line over two pipes, while the requests it
 * records are read back from files in its work folder.
 */
#include "ServiceTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "DataFiles.h"
#include "HttpTestSeam.h"
#include "ServiceTestSeams.h"

extern char** environ;

namespace svctest {
namespace fs = std::filesystem;

// mkdtemp replaces XXXXXX in place within the string's buffer and creates the folder; a failure
// throws, so no test runs without its folder.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "vexlo-svc-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code overload keeps the destructor from throwing, for example when the folder is
// already gone.
TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// home_ is a member built before this body runs, so its folder exists before HOME points at it;
// the old value is kept so the destructor can restore or unset it.
HomeScope::HomeScope() {
  if (const char* old = std::getenv("HOME")) {
    previous_ = old;
    hadPrevious_ = true;
  }
  ::setenv("HOME", home_.path().c_str(), 1);
}

HomeScope::~HomeScope() {
  if (hadPrevious_)
    ::setenv("HOME", previous_.c_str(), 1);
  else
    ::unsetenv("HOME");
}

// The trailing slash lets callers append file names directly.
std::string HomeScope::dataDir() const { return home() + "/Library/Application Support/ZEMBRAKT/VEXLOEQ/"; }

namespace {
// Atomic because service threads may read the time while a test sets it; all FakeClock objects
// share this one value.
std::atomic<std::int64_t> fakeNow{0};
std::int64_t readFakeNow() { return fakeNow.load(); }
}  // namespace

// Installs readFakeNow as the service's clock until the destructor clears the hook with nullptr.
FakeClock::FakeClock(std::int64_t start) {
  fakeNow.store(start);
  svc::testing::setClock(readFakeNow);
}
FakeClock::~FakeClock() { svc::testing::setClock(nullptr); }
void FakeClock::set(std::int64_t now) { fakeNow.store(now); }
void FakeClock::advance(std::int64_t seconds) { fakeNow.fetch_add(seconds); }
std::int64_t FakeClock::now() const { return fakeNow.load(); }

// A missing file gives an empty string, because a stream that failed to open yields an empty
// range.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool fileExists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> filesWithPrefix(const std::string& dir, const std::string& prefix) {
  return svc::listFilesWithPrefix(dir, prefix);
}

// noinline keeps this function as its own frame in stack traces, which the leak check matches by
// name.
__attribute__((noinline)) ServiceState* immortalService(ServiceStart start) { return new ServiceState(start); }

ChildResult runChild(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                     std::chrono::seconds watchdog) {
  // Copies every environment entry except HOME and appends the given one; the string vectors are
  // not resized after their pointers are taken, so argv and envp stay valid.
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("HOME=", 0) != 0) envText.emplace_back(*e);
  envText.push_back("HOME=" + home);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText{program};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  ChildResult result;
  pid_t pid = -1;
  // If the spawn fails, the defaults are returned: exit code -1, not signalled, not hung.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return result;
  const auto limit = std::chrono::steady_clock::now() + watchdog;
  for (;;) {
    // Waits without reaping, so the ended child's counters can still be read.
    siginfo_t info{};
    const int waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    // Any error other than EINTR ends the wait loop.
    if (waited < 0 && errno != EINTR) break;
    // With WNOHANG, a zero si_pid means the child is still running, so only a matching pid means
    // it has ended.
    if (waited == 0 && info.si_pid == pid) break;
    // SIGKILL is sent once at the limit; the loop then keeps waiting until the child is gone.
    if (std::chrono::steady_clock::now() > limit && !result.hung) {
      result.hung = true;
      ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // "rchar:" is six characters long and strtoull skips the spaces after it; a missing /proc entry
  // leaves bytesRead at 0.
  const std::string io = readFile("/proc/" + std::to_string(pid) + "/io");
  if (const std::size_t at = io.find("rchar:"); at != std::string::npos)
    result.bytesRead = std::strtoull(io.c_str() + at + 6, nullptr, 10);
  int status = 0;
  // Reaps the child at last, retrying when a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    result.signalled = true;
    result.signal = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

// Runs python3 on the VEXLO_STRICT_JSON script with the paths as arguments; only a normal exit
// with code 0 counts as true, and HOME falls back to "/".
bool strictJson(const std::vector<std::string>& paths) {
  std::vector<std::string> args{VEXLO_STRICT_JSON};
  args.insert(args.end(), paths.begin(), paths.end());
  const char* home = std::getenv("HOME");
  const ChildResult result = runChild("/usr/bin/python3", args, home != nullptr ? home : "/");
  return !result.signalled && result.exitCode == 0;
}

// The child's stdin is the read end of one pipe and its stdout the write end of the other; dup2
// clears O_CLOEXEC on fds 0 and 1 only, so the child inherits no other end.
HttpsFixture::HttpsFixture() {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string python = "/usr/bin/python3";
  std::string script = VEXLO_HTTPS_FIXTURE;
  std::string work = work_.path();
  char* argv[] = {python.data(), script.data(), work.data(), nullptr};
  const int rc = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  toServer_ = in[1];
  fromServer_ = out[0];
  if (rc != 0) throw std::runtime_error("cannot start the HTTPS fixture");
  // The fixture's first line must be "port N"; the offset 5 skips "port ".
  const std::string first = readLine();
  if (first.rfind("port ", 0) != 0) throw std::runtime_error("HTTPS fixture did not start: " + first);
  port_ = std::atoi(first.c_str() + 5);
}

HttpsFixture::~HttpsFixture() {
  ::close(toServer_);
  ::close(fromServer_);
  int status = 0;
  if (pid_ > 0) ::waitpid(pid_, &status, 0);
}

// Reads one byte at a time so nothing after the newline is consumed; at end of file the partial
// line is returned.
std::string HttpsFixture::readLine() {
  std::string line;
  char c;
  while (::read(fromServer_, &c, 1) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// Every command must be answered with exactly "ok", otherwise it throws.
void HttpsFixture::command(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(toServer_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("fixture command failed");
  if (readLine() != "ok") throw std::runtime_error("fixture refused: " + line);
}

// Each .txt file in requests/ holds a head, a blank line and a body. "GET / HTTP/1.1\nHost:
// x\n\nhi" gives the request line "GET / HTTP/1.1", the header (Host, x) and the body "hi"; head
// lines without ": " are dropped.
std::vector<RecordedRequest> HttpsFixture::requests() const {
  std::vector<RecordedRequest> all;
  const std::string dir = work_.path() + "/requests/";
  for (const std::string& name : svc::listFilesWithPrefix(dir, "")) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) continue;
    const std::string text = readFile(dir + name);
    RecordedRequest request;
    const std::size_t split = text.find("\n\n");
    const std::string head = text.substr(0, split);
    request.body = split == std::string::npos ? "" : text.substr(split + 2);
    std::size_t start = 0;
    bool first = true;
    // The <= bound still handles a final line that has no newline after it.
    while (start <= head.size()) {
      std::size_t end = head.find('\n', start);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(start, end - start);
      if (first) {
        request.requestLine = line;
        first = false;
      } else if (const std::size_t colon = line.find(": "); colon != std::string::npos) {
        request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      }
      start = end + 1;
    }
    all.push_back(request);
  }
  return all;
}

// Port 0 lets the kernel pick a free port, which getsockname then reads back.
std::string refusedHost() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);  // bound but never listening: connections are refused
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Points reports at the host and sets the CA file and timeouts for the service's HTTPS calls; the
// destructor clears both.
HttpScope::HttpScope(const std::string& host, const std::string& caFile, long requestMs, long overallMs) {
  svc::testing::setReportHost(host);
  z27lic::testing::HttpTestOptions options;
  options.caFile = caFile;
  options.requestTimeoutMs = requestMs;
  options.overallTimeoutMs = overallMs;
  z27lic::testing::setHttpTestOptions(options);
}

HttpScope::~HttpScope() {
  svc::testing::setReportHost("");
  z27lic::testing::clearHttpTestOptions();
}

}  // namespace svctest
