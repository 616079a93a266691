#include "engine/errors.h"

namespace engine {

const char* CodeText(int code) {
  switch (code) {
    case kOk: return "success";
    case kUnique: return "a key repeats in a unique tag";
    case kNoOpen: return "the file cannot be opened";
    case kErrClose: return "the file cannot be closed";
    case kErrCreate: return "the file cannot be created";
    case kErrLength: return "the file's length cannot be read or set";
    case kErrOpen: return "the file cannot be opened";
    case kErrLocked: return "the file is in use by another program";
    case kErrRead: return "the file cannot be read";
    case kErrRemove: return "the file cannot be removed";
    case kErrRename: return "the file cannot be renamed";
    case kErrWrite: return "the file cannot be written";
    case kErrSync: return "the file cannot be made durable";
    case kErrHeader: return "the table header is damaged";
    case kErrRecordLength: return "the table's record length is damaged";
    case kErrFieldDesc: return "a field descriptor of the table is damaged";
    case kErrFieldName: return "the expression names a field the table does not have";
    case kErrRecNo: return "record number out of range";
    case kErrReadOnly: return "the table is open for reading only";
    case kErrTableChanged:
      return "another program changed the table, or had it open, while it was packed; it was left as it is";
    case kErrRecordDamaged: return "a record of the table is damaged (its deletion flag is neither blank nor *)";
    case kErrIndex: return "the index file is damaged";
    case kErrNoIndex: return "the table has no index to open";
    case kErrIndexPending:
      return "the table's index is pending: its pack's new index waits beside it to be put in place by the next "
             "read-write open";
    case kErrTagName: return "a tag name is empty, too long or repeated";
    case kErrTagCount: return "the tag list is empty";
    case kErrExpr: return "the expression does not parse";
    case kErrExprType: return "the expression mixes types or has the wrong type";
    case kErrKeyLength: return "the key is empty or longer than 240 bytes";
    case kErrNoKey: return "the file is encrypted and no encryption key is configured";
    case kErrWrongKey: return "the configured encryption key does not open the file";
    case kErrCrypto: return "the cipher failed";
    case kErrKeySetting: return "the encryption key setting is not 16 printable characters";
    case kErrMemory: return "out of memory";
    case kErrParam: return "invalid argument";
    case kErrStruct: return "the call lacks the object it works on";
    default: return "engine error";
  }
}

}  // namespace engine
