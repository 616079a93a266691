#include "settings/ini_entry.h"

#include <exception>

#include "platform/framework/app.h"
#include "platform/os/env.h"
#include "platform/os/module.h"
#include "platform/os/path.h"
#include "platform/os/profile.h"
#include "platform/framework/resources.h"

namespace {

// The reader's buffer holds 256 characters, of which it is told 255.
constexpr uint32_t kEntryBufferSize = 255;

std::string TextOf(uint16_t id) {
  if (id == platform::kNoStringId) return std::string();
  return platform::LoadString(id);
}

bool HasSeparator(const std::string& s) {
  for (char c : s) {
    if (platform::IsPathSeparator(c)) return true;
  }
  return false;
}

}  // namespace

zIniEntry::zIniEntry(uint16_t fileId, uint16_t sectionId, uint16_t keyId, uint16_t defaultId)
    : file(TextOf(fileId)), section(TextOf(sectionId)) {
  ResolveFile();
  Read(TextOf(keyId), defaultId);
}

zIniEntry::zIniEntry(const std::string& fileName, const std::string& sectionName, uint16_t keyId,
                     uint16_t defaultId)
    : file(fileName), section(sectionName) {
  ResolveFile();
  Read(TextOf(keyId), defaultId);
}

zIniEntry::zIniEntry(const std::string& fileName, uint16_t sectionId, uint16_t keyId,
                     uint16_t defaultId)
    : file(fileName), section(TextOf(sectionId)) {
  ResolveFile();
  Read(TextOf(keyId), defaultId);
}

int zIniEntry::Read(uint16_t keyId, uint16_t defaultId) {
  return ReadKey(keyId == platform::kNoStringId ? key : TextOf(keyId), TextOf(defaultId));
}

int zIniEntry::Read(uint16_t keyId, const std::string& defaultText) {
  return ReadKey(keyId == platform::kNoStringId ? key : TextOf(keyId), defaultText);
}

int zIniEntry::Read(const std::string& keyName, uint16_t defaultId) {
  return ReadKey(keyName, TextOf(defaultId));
}

int zIniEntry::Read(const std::string& keyName, const std::string& defaultText) {
  return ReadKey(keyName, defaultText);
}

int zIniEntry::ReadKey(const std::string& keyName, const std::string& defaultText) {
  // Copy first: the key may be this entry's own.
  std::string k = keyName;
  key = k;
  try {
    value = platform::ReadProfileString(file, section, k, defaultText, kEntryBufferSize);
    return 0;
  } catch (const std::exception&) {
    value.clear();
    return -1;
  }
}

void zIniEntry::ResolveFile() {
  value.clear();
  if (file.empty()) {
    platform::Application* app = platform::CurrentApp();
    if (!app || app->profileName.empty()) return;
    file = app->profileName;
    if (HasSeparator(file)) return;
  }
  std::string dir = platform::DirectoryPart(platform::HostProgramPath());
  if (dir.empty()) return;
  std::string candidate = dir + (HasSeparator(file) ? platform::FileNamePart(file) : file);
  if (platform::DefaultEnv()->FileExists(candidate)) file = candidate;
}
