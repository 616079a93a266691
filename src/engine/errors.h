// The engine's result codes. 0 is success, 20 a key that repeats in a unique
// tag; every failure is one of the negative codes below (docs/engine.md).
#pragma once

namespace engine {

enum Code : int {
  kOk = 0,
  kUnique = 20,      // a key repeats in a unique tag
  kNoOpen = 70,      // raw file open: the file cannot be opened

  kErrClose = -10,
  kErrCreate = -20,     // a file cannot be created
  kErrLength = -30,     // a file's length cannot be read or set
  kErrOpen = -60,       // a file cannot be opened
  kErrLocked = -61,     // the file is held exclusively by another open
  kErrRead = -70,
  kErrRemove = -80,
  kErrRename = -90,
  kErrWrite = -120,
  kErrSync = -130,      // data could not be made durable

  kErrHeader = -210,      // table header damaged: too short, unknown version,
                          // header length or record count past the file's end
  kErrRecordLength = -220,  // record length 0 or shorter than its fields
  kErrFieldDesc = -230,   // a field descriptor is damaged or lies past the record
  kErrFieldName = -240,   // an expression names a field the table does not have
  kErrRecNo = -250,       // record number out of range
  kErrReadOnly = -260,    // a write on a table opened for reading only
  kErrTableChanged = -270,  // another program wrote the table while it was packed

  kErrIndex = -300,       // index file damaged or unreadable
  kErrNoIndex = -320,     // the table has no (production) index to open
  kErrTagName = -330,     // a tag name is empty, too long or repeated
  kErrTagCount = -340,    // an empty tag list

  kErrExpr = -400,        // expression text does not parse
  kErrExprType = -410,    // operands or result of the wrong type
  kErrKeyLength = -420,   // key longer than 240 bytes, or of zero length

  kErrNoKey = -1100,      // the file is encrypted and no key is configured
  kErrWrongKey = -1110,   // the configured key does not open the file
  kErrCrypto = -1120,     // the cipher itself failed
  kErrKeySetting = -1130, // the configured key is not 16 printable characters

  kErrMemory = -920,
  kErrParam = -930,       // a null or out-of-range argument
  kErrStruct = -970,      // a call without the object it needs (index call without table)
};

// One line for a code, for tools and messages.
const char* CodeText(int code);

}  // namespace engine
