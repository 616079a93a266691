// The engine's result codes under their C++ names. The numbers have one
// home, the C enum of engine/xbase.h; docs/engine.md says when each is given.
//
// Thread safety: constants and pure functions; any thread.
#pragma once

#include "engine/xbase.h"

namespace engine {

enum Code : int {
  kOk = r4success,
  kUnique = r4unique,  // a key repeats in a unique tag
  kNoOpen = r4noOpen,  // raw file open: the file cannot be opened

  kErrClose = e4close,
  kErrCreate = e4create,
  kErrLength = e4length,
  kErrOpen = e4open,
  kErrLocked = e4locked,
  kErrRead = e4read,
  kErrRemove = e4remove,
  kErrRename = e4rename,
  kErrWrite = e4write,
  kErrSync = e4sync,

  kErrHeader = e4header,
  kErrRecordLength = e4recordLength,
  kErrFieldDesc = e4fieldDesc,
  kErrFieldName = e4fieldName,
  kErrRecNo = e4recNo,
  kErrReadOnly = e4readOnly,
  kErrTableChanged = e4tableChanged,
  kErrRecordDamaged = e4recordDamaged,

  kErrIndex = e4index,
  kErrNoIndex = e4noIndex,
  kErrIndexPending = e4indexPending,
  kErrTagName = e4tagName,
  kErrTagCount = e4tagCount,

  kErrExpr = e4expr,
  kErrExprType = e4exprType,
  kErrKeyLength = e4keyLength,

  kErrNoKey = e4noKey,
  kErrWrongKey = e4wrongKey,
  kErrCrypto = e4crypto,
  kErrKeySetting = e4keySetting,

  kErrMemory = e4memory,
  kErrParam = e4param,
  kErrStruct = e4struct,
};

// One line for a code, for tools and messages.
const char* CodeText(int code);

}  // namespace engine
