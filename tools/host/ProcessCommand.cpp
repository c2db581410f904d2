// vexlo-host process and presets: a file runs through the plug-in block by
// block, so memory stays flat whatever the file's length, and the output only
// appears under its name once it is complete.
#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "AudioFiles.h"
#include "Commands.h"
#include "ParamArgs.h"

namespace vexhost {

namespace {

constexpr int kUsageError = 2;
constexpr int kInterrupted = 130;

// ---------------------------------------------------------------- interrupts

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

// Ctrl-C and SIGTERM only raise a flag: the block loop stops at the next
// block, removes the partial output and tears the plug-in down, so the
// service's own exit path runs and an interrupt never looks like a crash.
// A second signal ends the process the default way; a signal the shell
// told us to ignore (a job started in the background) stays ignored.
void catchStopSignals() {
  struct sigaction action{};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction previous{};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

int interrupted() {
  std::fprintf(stderr, "vexlo-host: interrupted; no output written\n");
  return kInterrupted;
}

// ---------------------------------------------------------------- arguments

struct ProcessOptions {
  std::string bundle, inPath, outPath;
  std::optional<std::string> preset, loadPreset, savePreset;  // an empty name given is still checked
  std::vector<ParamSetting> params;
  int block = 512;
  bool forceFloat = false;
};

int argumentError(const char* format, const std::string& a, const std::string& b = "") {
  std::fprintf(stderr, "vexlo-host: ");
  std::fprintf(stderr, format, a.c_str(), b.c_str());
  std::fprintf(stderr, "\n");
  return kUsageError;
}

// 0 when the options are usable, else the exit status after a message.
int parseOptions(int argc, char** argv, ProcessOptions& opt) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--preset" || a == "--load-preset" || a == "--save-preset" || a == "--block" || a == "--param") {
      if (!value(v)) return argumentError("%s needs a value", a);
    }
    if (a == "--preset") {
      opt.preset = v;
    } else if (a == "--load-preset") {
      opt.loadPreset = v;
    } else if (a == "--save-preset") {
      opt.savePreset = v;
    } else if (a == "--block") {
      long n = 0;
      if (!parseWhole(v, n) || n < 1 || n > 65536) return argumentError("--block %s: takes a whole number from 1 to 65536", v);
      opt.block = static_cast<int>(n);
    } else if (a == "--param") {
      ParamSetting setting;
      std::string error;
      if (!parseParamSetting(a, v, setting, error)) return argumentError("%s", error);
      opt.params.push_back(setting);
    } else if (a == "--float") {
      opt.forceFloat = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return argumentError("unknown option %s (vexlo-host --help lists the options)", a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 3)
    return argumentError("process takes BUNDLE IN OUT and options%s (vexlo-host --help lists them)", "");
  opt.bundle = positional[0];
  opt.inPath = positional[1];
  opt.outPath = positional[2];
  return 0;
}

// ---------------------------------------------------------------- output format

struct OutputFormat {
  int major = 0;
  const char* name = "";
};

std::string lowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool formatFromName(const std::string& path, OutputFormat& format) {
  const std::string ext = lowerExtension(path);
  if (ext == "wav") format = {SF_FORMAT_WAV, "WAV"};
  else if (ext == "flac") format = {SF_FORMAT_FLAC, "FLAC"};
  else if (ext == "ogg") format = {SF_FORMAT_OGG, "Ogg"};
  else if (ext == "aiff" || ext == "aif") format = {SF_FORMAT_AIFF, "AIFF"};
  else return false;
  return true;
}

bool isFloatSubtype(int subtype) {
  return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE || subtype == SF_FORMAT_VORBIS ||
         subtype == SF_FORMAT_OPUS;
}

// The input's sample format where the output's container allows it (8-bit
// samples stay 8-bit, signed or unsigned as the container holds them), else
// the container's nearest: float in WAV and AIFF, 24 bits in FLAC, Vorbis in Ogg.
SF_INFO outputInfo(const SF_INFO& in, int channels, const OutputFormat& format, bool forceFloat) {
  const int inSubtype = in.format & SF_FORMAT_SUBMASK;
  SF_INFO out{};
  out.samplerate = in.samplerate;
  out.channels = channels;
  int subtype = inSubtype;
  if (forceFloat) subtype = inSubtype == SF_FORMAT_DOUBLE ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
  out.format = format.major | subtype;
  if (sf_format_check(&out)) return out;
  if (subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_S8) {
    out.format = format.major | (subtype == SF_FORMAT_PCM_U8 ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_U8);
    if (sf_format_check(&out)) return out;
  }
  const int fallback = format.major == SF_FORMAT_FLAC  ? SF_FORMAT_PCM_24
                       : format.major == SF_FORMAT_OGG ? SF_FORMAT_VORBIS
                                                       : SF_FORMAT_FLOAT;
  out.format = format.major | fallback;
  return out;
}

std::string sampleFormatName(int format) {
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_SUBMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) return info.name;
  return "samples";
}

// ---------------------------------------------------------------- output file

// Temporary outputs are named PREFIX PID-N.part, N below this.
constexpr int kAttempts = 100;

// Removes the temporary files that runs to this target left when they
// were killed before they could clean up (PREFIX PID-N.part, PID's
// process gone): each may be as large as the output. A live process's
// file is an output in progress, and only regular files of exactly the
// names OutputFile makes are touched; a link is never followed.
void removeLeftovers(const std::string& folder, const std::string& prefix) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const std::string suffix = ".part";
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t dash = middle.find('-');
    long pid = 0, attempt = 0;
    if (dash == std::string::npos || !parseWhole(middle.substr(0, dash), pid) ||
        !parseWhole(middle.substr(dash + 1), attempt) || pid < 1 || pid > INT_MAX || attempt >= kAttempts ||
        middle != std::to_string(pid) + "-" + std::to_string(attempt))
      continue;
    // EPERM: the process lives, under another user.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st{};
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (unlinkat(dirfd(dir), name.c_str(), 0) == 0)
      std::printf("removed %s/%s, left by an earlier run (process %ld) that ended before it finished\n",
                  folder.c_str(), name.c_str(), pid);
  }
  closedir(dir);
}

// Written under a temporary name beside the target and renamed over it when
// complete: a failure or an interrupt leaves the target as it was, and the
// target may be the input itself. OUT given as a symbolic link is written
// through it: the file it leads to is replaced and the link stays.
class OutputFile {
 public:
  ~OutputFile() { discard(); }

  // Finds the file OUT names and checks that it may be replaced; writes
  // nothing, so it can run before anything else is done.
  bool prepare(const std::string& given, std::string& error) {
    std::string path = given;
    for (int links = 0;; ++links) {
      struct stat st{};
      if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
      std::string to(PATH_MAX, '\0');
      const ssize_t n = links < 40 ? readlink(path.c_str(), to.data(), to.size()) : -1;
      if (n <= 0) {
        error = "cannot follow the link " + given + ": " + std::strerror(links < 40 ? errno : ELOOP);
        return false;
      }
      to.resize(static_cast<size_t>(n));
      path = to[0] == '/' ? to : folderOf(path) + "/" + to;
    }
    const std::string shown = path == given ? given : given + " (a link to " + path + ")";
    struct stat st{};
    mReplacing = stat(path.c_str(), &st) == 0;
    if (mReplacing) {
      if (!S_ISREG(st.st_mode)) {
        error = shown + " is not a regular file; OUT names the file to write";
        return false;
      }
      // Without any write permission the file is read-only, also for root,
      // whom permission bits do not stop.
      if (access(path.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0) {
        error = shown + " is read-only; it stays as it is";
        return false;
      }
      mMode = st.st_mode & 0777;
      mOwner = st.st_uid;
      mGroup = st.st_gid;
    }
    const std::string folder = folderOf(path);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
      error = "cannot write in " + folder + ": " + std::strerror(errno);
      return false;
    }
    mTarget = path;
    return true;
  }

  // Starts writing the prepared target under a temporary name.
  bool open(SF_INFO info, std::string& error) {
    const std::string folder = folderOf(mTarget);
    std::string base = mTarget.substr(mTarget.find_last_of('/') + 1);
    if (base.size() > 180) base = "out";  // the temporary name must stay within a file name's limit
    const std::string prefix = "." + base + ".vexlo-";
    removeLeftovers(folder, prefix);
    int fd = -1;
    for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
      const std::string name = folder + "/" + prefix + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".part";
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        mTemp = name;
      } else if (errno != EEXIST) {
        error = "cannot write in " + folder + ": " + std::strerror(errno);
        return false;
      }
    }
    if (fd < 0) {
      error = "cannot make a temporary file in " + folder;
      return false;
    }
    // A replaced file keeps its mode, and its owner when we may give it one.
    if (mReplacing) {
      if (fchown(fd, mOwner, mGroup) != 0) {
        // Only root may give a file away: for anyone else it stays theirs.
      }
      fchmod(fd, mMode);
    }
    if (!mFile.open(fd, SFM_WRITE, info)) {
      error = std::string("cannot write ") + mTarget + ": " + sf_strerror(nullptr);
      discard();
      return false;
    }
    return true;
  }

  SNDFILE* file() const { return mFile.file(); }

  bool commit(std::string& error) {
    if (!mFile.close()) {
      error = "cannot finish " + mTarget + ": " + std::strerror(errno);
      discard();
      return false;
    }
    if (std::rename(mTemp.c_str(), mTarget.c_str()) != 0) {
      error = "cannot write " + mTarget + ": " + std::strerror(errno);
      discard();
      return false;
    }
    mTemp.clear();
    return true;
  }

  void discard() {
    mFile.close();
    if (!mTemp.empty()) ::unlink(mTemp.c_str());
    mTemp.clear();
  }

 private:
  BufferedFile mFile;
  std::string mTarget, mTemp;
  bool mReplacing = false;
  mode_t mMode = 0;
  uid_t mOwner = 0;
  gid_t mGroup = 0;
};

// ---------------------------------------------------------------- levels

struct Levels {
  double peak = 0.0;
  double sumSquares = 0.0;
  size_t count = 0;
  size_t beyondFullScale = 0;

  // 64-bit files are rare: plain code.
  void add(const double* p, size_t n) { addPlain(p, n); }

  // The 32-bit path, on every sample of a file twice: four lanes at a time
  // in vector registers. One call covers at most one block, short enough
  // for single-precision partial sums; the totals are kept in double.
  void add(const float* p, size_t n) {
    using F4 = float __attribute__((vector_size(16)));
    using I4 = int __attribute__((vector_size(16)));
    const F4 zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
    F4 hi = zero, sums = zero;
    I4 over = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      F4 v;
      std::memcpy(&v, p + i, sizeof v);
      const F4 a = v < zero ? -v : v;
      hi = hi < a ? a : hi;
      sums += v * v;
      over -= a > one;  // a true comparison is -1 in every bit
    }
    double lanesSum = 0.0;
    for (int k = 0; k < 4; ++k) {
      peak = std::max(peak, static_cast<double>(hi[k]));
      lanesSum += static_cast<double>(sums[k]);
      beyondFullScale += static_cast<size_t>(over[k]);
    }
    sumSquares += lanesSum;
    count += i;
    addPlain(p + i, n - i);
  }

 private:
  template <class Sample>
  void addPlain(const Sample* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const double v = static_cast<double>(p[i]);
      peak = std::max(peak, std::fabs(v));
      sumSquares += v * v;
      beyondFullScale += std::fabs(v) > 1.0;
    }
    count += n;
  }
};

std::string dbfs(double v) {
  if (v <= 0.0) return "-inf dBFS";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%+.2f dBFS", 20.0 * std::log10(v));
  return buf;
}

void printLevels(const char* what, const std::vector<Levels>& levels) {
  for (size_t c = 0; c < levels.size(); ++c) {
    const Levels& l = levels[c];
    const double rms = l.count ? std::sqrt(l.sumSquares / static_cast<double>(l.count)) : 0.0;
    std::printf("%s ch%zu: peak %s, rms %s\n", what, c + 1, dbfs(l.peak).c_str(), dbfs(rms).c_str());
  }
}

// ---------------------------------------------------------------- plug-in requests

// Sends a private request; false when the plug-in refused it.
bool request(Instance& inst, Message& m) {
  int64_t ok = 0;
  return inst.notify(m) && m.attributes().getInt("ok", &ok) == vst3::kResultOk && ok == 1;
}

void setString(Message& m, const char* key, const std::string& value) {
  vst3::String128 text{};
  vst3::copyUtf16(text, 128, value.c_str());
  m.attributes().setString(key, text);
}

std::string getString(Message& m, const std::string& key) {
  vst3::String128 text{};
  if (m.attributes().getString(key.c_str(), text, sizeof text) != vst3::kResultOk) return {};
  return vst3::toUtf8(text, 128);
}

std::vector<std::string> askNames(Instance& inst, const char* id, std::string* folder = nullptr) {
  Message m(id);
  std::vector<std::string> names;
  if (!request(inst, m)) return names;
  int64_t count = 0;
  m.attributes().getInt("count", &count);
  for (int64_t i = 0; i < count; ++i) names.push_back(getString(m, "name" + std::to_string(i)));
  if (folder) *folder = getString(m, "folder");
  return names;
}

void printFactoryPresets(FILE* to, Instance& inst) {
  const std::vector<std::string> names = askNames(inst, "vexlo.listFactoryPresets");
  std::fprintf(to, "factory presets (--preset NAME or INDEX):\n");
  for (size_t i = 0; i < names.size(); ++i) std::fprintf(to, "  %zu  %s\n", i, names[i].c_str());
}

void printUserPresets(FILE* to, Instance& inst) {
  std::string folder;
  const std::vector<std::string> names = askNames(inst, "vexlo.listUserPresets", &folder);
  if (folder.empty()) {
    std::fprintf(to, "user presets: none (HOME is not set, so there is no presets folder)\n");
    return;
  }
  std::fprintf(to, "user presets (--load-preset NAME), in %s:\n", folder.c_str());
  if (names.empty()) std::fprintf(to, "  none yet (--save-preset NAME saves one)\n");
  for (const std::string& name : names) std::fprintf(to, "  %s\n", name.c_str());
}

// Every --param names a parameter and lies within its plain range.
bool checkParams(Instance& inst, const std::vector<ParamSetting>& settings) {
  const std::vector<ParamInfo> params = inst.parameters();
  for (const ParamSetting& s : settings) {
    std::string error;
    if (!checkParamSetting(*inst.controller(), params, "--param", s, error)) {
      std::fprintf(stderr, "vexlo-host: %s\n", error.c_str());
      return false;
    }
  }
  return true;
}

// Applies the presets and parameters asked for; 0 or the exit status after a message.
int configure(Instance& inst, const ProcessOptions& opt, ParamChanges& changes) {
  if (!checkParams(inst, opt.params)) return kUsageError;
  if (opt.preset) {
    Message m("vexlo.selectPreset");
    long index = 0;
    if (parseWhole(*opt.preset, index)) m.attributes().setInt("index", index);
    else setString(m, "name", *opt.preset);
    if (!request(inst, m)) {
      std::fprintf(stderr, "vexlo-host: no factory preset \"%s\"\n", opt.preset->c_str());
      printFactoryPresets(stderr, inst);
      return kUsageError;
    }
    // Named by its name and its index, whichever way it was given.
    const std::vector<std::string> names = askNames(inst, "vexlo.listFactoryPresets");
    const size_t at = parseWhole(*opt.preset, index)
                          ? static_cast<size_t>(index)
                          : static_cast<size_t>(std::find(names.begin(), names.end(), *opt.preset) - names.begin());
    if (at < names.size()) std::printf("preset: %s (factory preset %zu)\n", names[at].c_str(), at);
    else std::printf("preset: %s\n", opt.preset->c_str());
  }
  if (opt.loadPreset) {
    Message m("vexlo.loadUserPreset");
    setString(m, "name", *opt.loadPreset);
    if (!request(inst, m)) {
      const std::vector<std::string> names = askNames(inst, "vexlo.listUserPresets");
      const bool listed = std::find(names.begin(), names.end(), *opt.loadPreset) != names.end();
      std::fprintf(stderr, "vexlo-host: %s \"%s\"\n", listed ? "cannot read the user preset" : "no user preset",
                   opt.loadPreset->c_str());
      printUserPresets(stderr, inst);
      return listed ? 1 : kUsageError;
    }
    std::printf("user preset loaded: %s\n", opt.loadPreset->c_str());
  }
  for (const ParamSetting& s : opt.params) {
    const double norm = inst.controller()->plainParamToNormalized(s.id, s.plain);
    inst.controller()->setParamNormalized(s.id, norm);
    changes.add(s.id, norm);
  }
  if (opt.savePreset) {
    Message m("vexlo.saveUserPreset");
    setString(m, "name", *opt.savePreset);
    if (!request(inst, m)) {
      if (getString(m, "reason") == "name") {
        std::fprintf(stderr,
                     "vexlo-host: --save-preset \"%s\": a preset name needs 1 to 120 bytes once control characters"
                     " and / : \\ \" < > | ? * are removed\n",
                     opt.savePreset->c_str());
        return kUsageError;
      }
      std::string folder;
      askNames(inst, "vexlo.listUserPresets", &folder);
      if (folder.empty())
        std::fprintf(stderr, "vexlo-host: cannot save the user preset \"%s\": HOME is not set, so there is no presets folder\n",
                     opt.savePreset->c_str());
      else
        std::fprintf(stderr, "vexlo-host: cannot save the user preset \"%s\": cannot write in %s\n",
                     opt.savePreset->c_str(), folder.c_str());
      return 1;
    }
    const std::string stored = getString(m, "stored");
    std::printf("user preset saved: %s\n", stored.c_str());
    if (stored != *opt.savePreset)
      std::printf("note: \"%s\" is stored as \"%s\": preset names cannot hold / : \\ \" < > | ? * or control characters\n",
                  opt.savePreset->c_str(), stored.c_str());
  }
  return 0;
}

// ---------------------------------------------------------------- streaming

sf_count_t readFrames(SNDFILE* f, float* p, sf_count_t n) { return sf_readf_float(f, p, n); }
sf_count_t readFrames(SNDFILE* f, double* p, sf_count_t n) { return sf_readf_double(f, p, n); }
sf_count_t writeFrames(SNDFILE* f, const float* p, sf_count_t n) { return sf_writef_float(f, p, n); }
sf_count_t writeFrames(SNDFILE* f, const double* p, sf_count_t n) { return sf_writef_double(f, p, n); }
bool processFrames(Instance& inst, const std::vector<const float*>& in, const std::vector<float*>& out, int n,
                   ParamChanges* changes) {
  return inst.process(in, out, n, changes);
}
bool processFrames(Instance& inst, const std::vector<const double*>& in, const std::vector<double*>& out, int n,
                   ParamChanges* changes) {
  return inst.process64(in, out, n, changes);
}

// Frames per libsndfile call whatever the block size: fewer, larger reads
// and writes than one per block.
constexpr sf_count_t kFileChunk = 16384;

// Deinterleaves the file into the plug-in's planes, a chunk at a time.
template <class Sample>
class FrameReader {
 public:
  FrameReader(SNDFILE* file, size_t channels) : mFile(file), mChannels(channels), mChunk(kFileChunk * channels) {}

  // Up to `want` frames into the planes; fewer only at the end of the file.
  sf_count_t read(Sample* const* planes, sf_count_t want) {
    sf_count_t done = 0;
    while (done < want) {
      if (mPos == mHave) {
        if (mEnded) break;
        mPos = 0;
        mHave = std::max<sf_count_t>(0, readFrames(mFile, mChunk.data(), kFileChunk));
        mEnded = mHave == 0;
        continue;
      }
      const sf_count_t n = std::min(want - done, mHave - mPos);
      const Sample* src = mChunk.data() + static_cast<size_t>(mPos) * mChannels;
      if (mChannels == 2) {
        for (sf_count_t i = 0; i < n; ++i) {
          planes[0][done + i] = src[2 * i];
          planes[1][done + i] = src[2 * i + 1];
        }
      } else {
        std::copy(src, src + n, planes[0] + done);
      }
      mPos += n;
      done += n;
    }
    return done;
  }
  bool ended() const { return mEnded; }

 private:
  SNDFILE* mFile;
  size_t mChannels;
  std::vector<Sample> mChunk;
  sf_count_t mHave = 0, mPos = 0;
  bool mEnded = false;
};

// Interleaves the plug-in's planes into the output, a chunk at a time.
template <class Sample>
class FrameWriter {
 public:
  FrameWriter(SNDFILE* file, size_t channels) : mFile(file), mChannels(channels), mChunk(kFileChunk * channels) {}

  bool write(const Sample* const* planes, sf_count_t count) {
    sf_count_t done = 0;
    while (done < count) {
      const sf_count_t n = std::min(count - done, kFileChunk - mHave);
      Sample* dst = mChunk.data() + static_cast<size_t>(mHave) * mChannels;
      if (mChannels == 2) {
        for (sf_count_t i = 0; i < n; ++i) {
          dst[2 * i] = planes[0][done + i];
          dst[2 * i + 1] = planes[1][done + i];
        }
      } else {
        std::copy(planes[0] + done, planes[0] + done + n, dst);
      }
      mHave += n;
      done += n;
      if (mHave == kFileChunk && !flush()) return false;
    }
    return true;
  }
  bool flush() {
    const bool ok = writeFrames(mFile, mChunk.data(), mHave) == mHave;
    mHave = 0;
    return ok;
  }

 private:
  SNDFILE* mFile;
  size_t mChannels;
  std::vector<Sample> mChunk;
  sf_count_t mHave = 0;
};

struct Stream {
  SNDFILE* in = nullptr;
  SNDFILE* out = nullptr;
  int channels = 0;
  int block = 0;
  sf_count_t latency = 0;
  double rate = 0.0;
  sf_count_t expectedFrames = 0;  // for the progress line; 0 when it is not shown
  // Results.
  sf_count_t frames = 0;
  std::vector<Levels> inLevels, outLevels;
  std::string error;
};

class Progress {
 public:
  explicit Progress(sf_count_t total) : mTotal(total) {}
  ~Progress() {
    if (mShown >= 0) std::fprintf(stderr, "\r%*s\r", 24, "");
  }
  void update(sf_count_t done) {
    if (mTotal <= 0) return;
    const int percent = static_cast<int>(std::min<sf_count_t>(100, 100 * done / mTotal));
    if (percent == mShown) return;
    mShown = percent;
    std::fprintf(stderr, "\rprocessing: %3d%%", percent);
    std::fflush(stderr);
  }

 private:
  sf_count_t mTotal;
  int mShown = -1;
};

// Reads, processes and writes one block at a time. The plug-in sees the file
// followed by `latency` zeros in blocks of `block` frames, exactly as if the
// whole file were in memory; its first `latency` output frames are dropped,
// so the output is aligned with the input and as long.
// Returns 0, 1 on a failure (error set) or kInterrupted.
template <class Sample>
int runStream(Instance& inst, Stream& s, ParamChanges& changes) {
  const size_t ch = static_cast<size_t>(s.channels);
  const sf_count_t block = s.block;
  std::vector<std::vector<Sample>> inPlanes(ch, std::vector<Sample>(static_cast<size_t>(block)));
  std::vector<std::vector<Sample>> outPlanes = inPlanes;
  std::vector<const Sample*> ins;
  std::vector<Sample*> outs, inFill;
  for (size_t c = 0; c < ch; ++c) {
    ins.push_back(inPlanes[c].data());
    inFill.push_back(inPlanes[c].data());
    outs.push_back(outPlanes[c].data());
  }
  std::vector<const Sample*> outTail(ch);
  FrameReader<Sample> reader(s.in, ch);
  FrameWriter<Sample> writer(s.out, ch);
  s.inLevels.assign(ch, Levels{});
  s.outLevels.assign(ch, Levels{});
  Progress progress(s.expectedFrames);
  const double blockMs = 1000.0 * static_cast<double>(block) / s.rate;
  sf_count_t fed = 0;  // frames given to the plug-in
  for (;;) {
    if (stopRequested) return kInterrupted;
    const sf_count_t got = reader.read(inFill.data(), block);
    if (reader.ended() && sf_error(s.in) != SF_ERR_NO_ERROR) {
      s.error = std::string("reading failed: ") + sf_strerror(s.in);
      return 1;
    }
    s.frames += got;
    const sf_count_t n = reader.ended() ? std::min(block, s.frames + s.latency - fed) : got;
    if (n <= 0) break;
    for (size_t c = 0; c < ch; ++c) {
      s.inLevels[c].add(inPlanes[c].data(), static_cast<size_t>(got));
      std::fill(inPlanes[c].data() + got, inPlanes[c].data() + n, Sample(0));
    }
    if (!processFrames(inst, ins, outs, static_cast<int>(n), fed == 0 ? &changes : nullptr)) {
      s.error = "the plug-in failed to process a block";
      return 1;
    }
    inst.idle(blockMs);
    const sf_count_t first = std::max(fed, s.latency) - fed;
    if (first < n) {
      for (size_t c = 0; c < ch; ++c) {
        outTail[c] = outPlanes[c].data() + first;
        s.outLevels[c].add(outTail[c], static_cast<size_t>(n - first));
      }
      if (!writer.write(outTail.data(), n - first)) {
        s.error = std::string("writing failed: ") + sf_strerror(s.out);
        return 1;
      }
    }
    fed += n;
    progress.update(fed);
  }
  if (!writer.flush()) {
    s.error = std::string("writing failed: ") + sf_strerror(s.out);
    return 1;
  }
  return 0;
}

int process(const ProcessOptions& opt) {
  // A folder is named as one before its name is judged as a file's.
  if (isFolder(opt.outPath)) {
    std::fprintf(stderr, "vexlo-host: %s is a folder; OUT names the file to write\n", opt.outPath.c_str());
    return 1;
  }
  OutputFormat format;
  if (!formatFromName(opt.outPath, format))
    return argumentError("cannot tell the output format from the name %s: use .wav, .flac, .ogg or .aiff", opt.outPath);
  if (opt.forceFloat && format.major != SF_FORMAT_WAV && format.major != SF_FORMAT_AIFF)
    return argumentError("--float needs a .wav or .aiff output; %s holds no float samples", format.name);

  SF_INFO inInfo{};
  BufferedFile inFile;
  SNDFILE* in = openInput(opt.inPath, inFile, inInfo);
  if (!in) return 1;
  const int channels = inInfo.channels;
  const sf_count_t promised = promisedFrames(inFile, inInfo);
  const SF_INFO outInfo = outputInfo(inInfo, channels, format, opt.forceFloat);
  if (!sf_format_check(&outInfo)) {
    std::fprintf(stderr, "vexlo-host: %s cannot hold %d channel(s) at %d Hz\n", format.name, channels,
                 inInfo.samplerate);
    return 1;
  }
  const bool wide = (inInfo.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE;
  // OUT is checked before anything is done that writes (a user preset).
  OutputFile out;
  std::string error;
  if (!out.prepare(opt.outPath, error)) {
    std::fprintf(stderr, "vexlo-host: %s\n", error.c_str());
    return 1;
  }

  auto module = loadModule(opt.bundle);
  if (!module) return 1;
  auto inst = newInstance(*module);
  if (!inst) return 1;
  if (stopRequested) return interrupted();
  ParamChanges changes;
  if (const int status = configure(*inst, opt, changes)) return status;
  if (!inst->start(inInfo.samplerate, opt.block, channels, wide)) {
    std::fprintf(stderr, "vexlo-host: the plug-in refused %d channel(s) at %d Hz\n", channels, inInfo.samplerate);
    return 1;
  }
  const int latency = static_cast<int>(inst->processor()->getLatencySamples());
  std::printf("sample rate: %d Hz, channels: %d, block: %d, samples: %s in the file, processed as %s float\n",
              inInfo.samplerate, channels, opt.block, sampleFormatName(inInfo.format).c_str(), wide ? "64-bit" : "32-bit");
  std::printf("latency: %d samples\n", latency);
  std::fflush(stdout);

  if (!out.open(outInfo, error)) {
    std::fprintf(stderr, "vexlo-host: %s\n", error.c_str());
    return 1;
  }
  // Integer samples beyond full scale are clipped, and counted so the user hears of it.
  sf_command(out.file(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const int outSubtype = outInfo.format & SF_FORMAT_SUBMASK;
  const bool longFile = inInfo.frames > 5 * static_cast<sf_count_t>(inInfo.samplerate) &&
                        inInfo.frames < SF_COUNT_MAX / 200;
  Stream s;
  s.in = in;
  s.out = out.file();
  s.channels = channels;
  s.block = opt.block;
  s.latency = latency;
  s.rate = static_cast<double>(inInfo.samplerate);
  s.expectedFrames = longFile && isatty(STDERR_FILENO) ? inInfo.frames : 0;
  const int status = wide ? runStream<double>(*inst, s, changes) : runStream<float>(*inst, s, changes);
  if (status == kInterrupted || stopRequested) return interrupted();
  if (status != 0) {
    std::fprintf(stderr, "vexlo-host: %s; %s not written\n", s.error.c_str(), opt.outPath.c_str());
    return 1;
  }
  inst->stop();
  if (!out.commit(error)) {
    std::fprintf(stderr, "vexlo-host: %s\n", error.c_str());
    return 1;
  }
  printLevels("input ", s.inLevels);
  printLevels("output", s.outLevels);
  std::printf("wrote %s (%lld frames, %s %s)\n", opt.outPath.c_str(), static_cast<long long>(s.frames), format.name,
              sampleFormatName(outInfo.format).c_str());
  // What the file holds is kept; the user hears that it is less than it should be.
  if (s.frames < promised)
    std::fprintf(stderr,
                 "vexlo-host: warning: %s ended early: its header promises %lld frames, the file holds %lld (it may"
                 " have been cut short); %s holds those %lld\n",
                 opt.inPath.c_str(), static_cast<long long>(promised), static_cast<long long>(s.frames),
                 opt.outPath.c_str(), static_cast<long long>(s.frames));
  size_t clipped = 0;
  double peak = 0.0;
  for (const Levels& l : s.outLevels) {
    clipped += l.beyondFullScale;
    peak = std::max(peak, l.peak);
  }
  if (clipped > 0 && !isFloatSubtype(outSubtype)) {
    const double share = 100.0 * static_cast<double>(clipped) / static_cast<double>(s.frames * channels);
    std::fprintf(stderr,
                 "vexlo-host: warning: %zu samples (%.3g%%) went beyond full scale and were clipped in the %s output"
                 " (peak %s); lower the output level, or write float samples to keep them (--float, .wav or .aiff)\n",
                 clipped, share, sampleFormatName(outInfo.format).c_str(), dbfs(peak).c_str());
  }
  return 0;
}

}  // namespace

int processCommand(int argc, char** argv) {
  catchStopSignals();
  ProcessOptions opt;
  if (const int status = parseOptions(argc, argv, opt)) return status;
  return process(opt);
}

int presetsCommand(int argc, char** argv) {
  if (argc != 2) return argumentError("presets takes BUNDLE%s", "");
  catchStopSignals();  // a short job: an interrupt waits for the plug-in to be torn down
  {
    auto module = loadModule(argv[1]);
    if (!module) return 1;
    auto inst = newInstance(*module);
    if (!inst) return 1;
    if (!stopRequested) {
      printFactoryPresets(stdout, *inst);
      printUserPresets(stdout, *inst);
    }
  }
  return stopRequested ? kInterrupted : 0;
}

}  // namespace vexhost
