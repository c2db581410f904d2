#include "UserPresets.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

#include "DataFiles.h"
#include "RegularFile.h"
#include "ServiceState.h"
#include "VXLEQ.h"

namespace {

constexpr const char* kExtension = ".vexlo";
constexpr const char* kHeader = "VEXLO-EQ preset 1";
constexpr size_t kMaxNameBytes = 120;
// A saved preset is about 1 KB; far beyond that is no preset of ours.
constexpr size_t kPresetFileLimit = 64 * 1024;

// Empty when HOME is unset or empty: the store then has no folder at all,
// rather than one made from the file system's root.
std::string home() {
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

bool isFolder(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Empty when there is no presets folder.
std::string presetPath(const std::string& name) {
  const std::string folder = presetsFolder();
  return folder.empty() ? "" : folder + "/" + name + kExtension;
}

// A name given to load or delete is a file name in the presets folder and
// nothing else: it may not lead out of it. Names the folder itself lists are
// always accepted.
bool acceptableStoredName(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return false;
  const bool odd = name == "." || name == ".." ||
                   std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
  if (!odd) return true;
  const std::vector<std::string> listed = scanPresetFolder(presetsFolder(), kExtension);
  return std::find(listed.begin(), listed.end(), name) != listed.end();
}

// The number at the start of the text, read in the "C" locale whatever the host set.
double leadingNumber(const std::string& text) {
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  const double v = cLocale ? strtod_l(text.c_str(), &end, cLocale) : std::strtod(text.c_str(), &end);
  return end == text.c_str() ? 0.0 : v;
}

}  // namespace

bool createDirectories(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  mkdir(path.c_str(), 0755);
  return isFolder(path);
}

namespace {
std::string primaryPresetsFolder(const std::string& homeDir) {
  return homeDir + "/Library/Audio/Presets/ZEMBRAKT/VEXLO-EQ";
}
std::string fallbackPresetsFolder(const std::string& homeDir) {
  return homeDir + "/Library/Application Support/ZEMBRAKT/VEXLO-EQ/Presets";
}
}  // namespace

std::string existingPresetsFolder(const std::string& homeDir) {
  if (homeDir.empty()) return "";
  if (isFolder(primaryPresetsFolder(homeDir))) return primaryPresetsFolder(homeDir);
  if (isFolder(fallbackPresetsFolder(homeDir))) return fallbackPresetsFolder(homeDir);
  return "";
}

std::string presetsFolder() {
  const std::string h = home();
  if (h.empty()) return "";
  const std::string found = existingPresetsFolder(h);
  if (!found.empty()) return found;
  if (createDirectories(primaryPresetsFolder(h))) return primaryPresetsFolder(h);
  createDirectories(fallbackPresetsFolder(h));
  return fallbackPresetsFolder(h);
}

std::vector<std::string> scanPresetFolder(const std::string& folder, const std::string& extension) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() > extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
      names.push_back(name.substr(0, name.size() - extension.size()));
  }
  closedir(dir);
  return names;
}

std::vector<std::string> listUserPresets() {
  std::vector<std::string> names = scanPresetFolder(presetsFolder(), kExtension);
  auto fold = [](char c) {
    const auto s = static_cast<signed char>(c);
    return s >= 'A' && s <= 'Z' ? static_cast<signed char>(s - 'A' + 'a') : s;
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return fold(x) < fold(y); });
  });
  return names;
}

std::string cleanPresetName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32 || std::strchr("/:\\\"<>|?*", c)) continue;
    out += c;
  }
  const size_t first = out.find_first_not_of(". ");
  if (first == std::string::npos) return "";
  const size_t last = out.find_last_not_of(". ");
  return out.substr(first, last - first + 1);
}

std::string storedPresetName(const std::string& name) {
  const std::string clean = cleanPresetName(name);
  return clean.size() > kMaxNameBytes ? "" : clean;
}

bool VXLEQ::saveUserPreset(const std::string& name) {
  serviceInstance().addCrumb("save preset");
  const std::string clean = storedPresetName(name);
  if (clean.empty()) return false;
  const std::string folder = presetsFolder();
  if (folder.empty() || !createDirectories(folder)) return false;

  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << kHeader << '\n';
  for (int i = 0; i < kNumParams; ++i) text << paramLabel(i) << '\t' << GetParam(i)->Value() << '\n';

  // Written beside the old file and renamed over it, so a failed save leaves
  // the preset it was replacing as it was. A preset is the user's own file,
  // created with the usual permissions.
  if (!svc::writeFileAtomically(folder + "/" + clean + kExtension, text.str(), 0666)) return false;
  presetName = clean;
  presetIsUser = true;
  presetModified = false;
  rememberPresetValues();
  setAllControlsDirty();
  return true;
}

bool VXLEQ::loadUserPreset(const std::string& name) {
  serviceInstance().addCrumb("user preset");
  if (!acceptableStoredName(name)) return false;
  const std::string path = presetPath(name);
  if (path.empty()) return false;
  // Only a regular file (a folder opens but reads nothing; a FIFO would block), read whole and
  // bounded: a damaged file of any size costs the load and a breadcrumb that says why.
  std::string bytes, why;
  if (!os::readRegularFile(path, kPresetFileLimit, os::Links::Follow, bytes, &why)) {
    serviceInstance().addCrumb("preset unread: " + why);
    return false;
  }
  std::istringstream in(bytes);
  std::string line;
  std::getline(in, line);  // the header says nothing the loader needs
  std::vector<std::pair<int, double>> recorded;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string key = line.substr(0, tab);
    const double value = leadingNumber(line.substr(tab + 1));
    if (!std::isfinite(value)) continue;
    for (int i = 0; i < kNumParams; ++i)
      if (paramLabel(i) == key) recorded.emplace_back(i, value);
  }

  applyingPreset = true;
  for (int i = 0; i < kNumParams; ++i) BeginInformHostOfParamChange(i);
  for (const auto& [index, value] : recorded) SendParameterValueFromUI(index, GetParam(index)->ToNormalized(value));
  for (int i = 0; i < kNumParams; ++i) EndInformHostOfParamChange(i);
  applyingPreset = false;
  for (int i = 0; i < kNumParams; ++i) SendParameterValueFromDelegate(i, normalizedValue(i), true);
  presetName = name;
  presetIsUser = true;
  presetModified = false;
  rememberPresetValues();
  syncLinkedPanel();
  return true;
}

void VXLEQ::deleteUserPreset(const std::string& name) {
  if (!acceptableStoredName(name)) return;
  if (const std::string path = presetPath(name); !path.empty()) std::remove(path.c_str());
  if (presetIsUser && presetName == name) {
    presetName = "Even Keel";
    presetIsUser = false;
    presetModified = true;
  }
  setAllControlsDirty();
}
