// A settings entry: one file and section of the suite's settings files,
// read key by key. Only reads; never writes a setting.
//
// Thread safety: a zIniEntry is used by one thread at a time, the one that
// holds the library's module state (its texts come from the string table).
// Ownership: a value; it keeps no file open.
#pragma once

#include <cstdint>
#include <string>

class zIniEntry {
 public:
  // Ids name string-table texts; platform::kNoStringId (65535) for none.
  // Each constructor loads the texts, resolves the file, then reads the key
  // with the default.
  zIniEntry(uint16_t fileId, uint16_t sectionId, uint16_t keyId, uint16_t defaultId);
  zIniEntry(const std::string& fileName, const std::string& sectionName, uint16_t keyId,
            uint16_t defaultId);
  zIniEntry(const std::string& fileName, uint16_t sectionId, uint16_t keyId, uint16_t defaultId);

  // Reads a key of the same file and section into value. A key id of 65535
  // reads the current key again; a default id of 65535 is an empty default.
  // 0 after a read; -1 when the read failed (value is then empty). Values
  // are cut to 254 characters.
  int Read(uint16_t keyId, uint16_t defaultId);
  int Read(uint16_t keyId, const std::string& defaultText);
  int Read(const std::string& keyName, uint16_t defaultId);
  int Read(const std::string& keyName, const std::string& defaultText);

  // Makes file usable by the profile reader: an empty name becomes the
  // application's settings file; a file found beside the host program
  // becomes its full path there; anything else stays as it is.
  void ResolveFile();

  std::string file;
  std::string section;
  std::string key;
  std::string value;

 private:
  int ReadKey(const std::string& keyName, const std::string& defaultText);
};
