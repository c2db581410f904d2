#pragma once
// The user preset store's folder and file helpers. Saving, loading and
// deleting are members of the plug-in class, since they change its state.
#include <string>
#include <vector>

// Creates every missing folder of the path; true when it then is a folder.
bool createDirectories(const std::string& path);
// The presets folder below HOME, created when neither candidate exists;
// empty when HOME is unset or empty.
std::string presetsFolder();
// The presets folder the plug-in would use below that home folder, if one exists there; creates nothing.
std::string existingPresetsFolder(const std::string& homeDir);
// Names of the folder's entries that end in the extension, without it, in directory order.
std::vector<std::string> scanPresetFolder(const std::string& folder, const std::string& extension);
// The user presets, sorted with A..Z folded to a..z and bytes compared as signed.
std::vector<std::string> listUserPresets();
// The name with the characters a file name cannot hold removed and the ends
// trimmed of full stops and blanks; empty when nothing usable is left.
std::string cleanPresetName(const std::string& name);
// The name a preset is saved under: the cleaned name when it holds 1 to 120
// bytes, else empty (the name cannot be saved).
std::string storedPresetName(const std::string& name);
