/* The engine's C interface: contexts, tables, compound indexes, key
 * expressions, sorted relations, raw files and file encryption. Every call
 * reports failure through the context's errorCode (0 success, 20 a duplicate
 * key in a unique tag, negative codes documented in docs/engine.md); nothing
 * here prints, exits or throws.
 *
 * Thread safety: a context and everything opened through it (tables, their
 * indexes, expressions, relations, raw files) are used by one thread at a
 * time; separate contexts may be used on separate threads at once. An index
 * build may run parts of its work on threads of its own (sortThreads), all
 * joined before the call returns. Ownership: the caller owns the ENGINE4,
 * FILE4 and TAG4DESC records; d4open, i4create and i4open give handles the
 * context keeps until d4close, i4close or code4close; expr4parseLow and
 * relate4init give the caller handles to free with expr4free and
 * relate4free, before their table is closed. */
#ifndef CVDBRX_ENGINE_XBASE_H
#define CVDBRX_ENGINE_XBASE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ENGINE4_VERSION 6503011L

/* Result and error codes: the engine's one list of them (docs/engine.md says
 * when each is given). A failed call leaves its code in the context's
 * errorCode and its message, naming the file and the system's reason, for
 * error4message. */
enum ENGINE4_CODE {
  r4success = 0,
  r4bof = 2,       /* a walk went before the first record */
  r4eof = 3,       /* a walk went past the last record */
  r4unique = 20,   /* a key repeats in a unique tag */
  r4noOpen = 70,   /* file4open: the file cannot be opened */

  e4close = -10,
  e4create = -20,        /* a file cannot be created */
  e4length = -30,        /* a file's length cannot be read or set */
  e4open = -60,          /* a file cannot be opened (missing, no permission) */
  e4locked = -61,        /* the file is held exclusively by another open */
  e4read = -70,          /* a read failed or came short */
  e4remove = -80,
  e4rename = -90,
  e4write = -120,
  e4sync = -130,         /* data could not be made durable */

  e4header = -210,       /* table header damaged or contradicting the file */
  e4recordLength = -220, /* record length 0 */
  e4fieldDesc = -230,    /* a field descriptor is damaged or lies past the record */
  e4fieldName = -240,    /* an expression names a field the table does not have */
  e4recNo = -250,        /* record number out of range */
  e4readOnly = -260,     /* a write on a table opened for reading only */
  e4tableChanged = -270, /* another program wrote the table, or had it open, while it was packed */
  e4recordDamaged = -280, /* a record's deletion flag is neither ' ' nor '*' */

  e4index = -300,        /* index file damaged or unreadable */
  e4noIndex = -320,      /* the table has no (production) index to open */
  e4indexPending = -325, /* a read-only open: a pack's new index waits to be put in place */
  e4tagName = -330,      /* a tag name is empty, too long, repeated or unknown */
  e4tagCount = -340,     /* an empty tag list */

  e4expr = -400,         /* expression text does not parse */
  e4exprType = -410,     /* operands or result of the wrong type */
  e4keyLength = -420,    /* key longer than 240 bytes, or of zero length */

  e4memory = -920,
  e4param = -930,        /* a null or out-of-range argument */
  e4struct = -970,       /* a call without the object it needs (index call without table) */

  e4noKey = -1100,       /* the file is encrypted and no key is configured */
  e4wrongKey = -1110,    /* the configured key does not open the file */
  e4crypto = -1120,      /* the cipher itself failed */
  e4keySetting = -1130   /* the configured key is not 16 printable characters */
};

struct ENGINE4_IMPL;

/* The engine context. Its public fields are settings that callers read and
 * set directly; the rest of the engine's state is behind impl. */
typedef struct ENGINE4 {
  int32_t errorCode;          /* 0 after success; callers reset it after a handled failure */
  int32_t autoOpen;           /* open a table's production index with the table */
  int16_t errDefaultUnique;   /* action on a repeated key in a unique tag: 20 refuses it */
  int8_t maintenanceExclusive;  /* first maintenance flag: tables are opened exclusively */
  int16_t maintenanceDurable;   /* second maintenance flag: writes are durable before a call returns */
  int32_t safety;             /* create replaces an existing file */
  int32_t readOnly;           /* open tables for reading only */
  int32_t lockAttempts;       /* exclusive-open attempts before failing (-1: wait without end) */
  int32_t errOpen;            /* report a failed open as an error */
  int32_t readLock;           /* reserved */
  int8_t optimize;            /* reserved */
  char dateFormat[20];
  uint64_t sortMemoryLimit;   /* bytes of keys an index build sorts in memory before spilling */
  int32_t sortThreads;        /* extra threads an index build may evaluate keys and sort on; 0 keeps all work on the caller's */
  struct ENGINE4_IMPL* impl;
} ENGINE4;

typedef struct TABLE4 TABLE4;
typedef struct INDEX4 INDEX4;
typedef struct EXPR4 EXPR4;
typedef struct RELATE4 RELATE4;

/* One tag of a compound index, as i4create takes them; a list ends with an
 * entry whose fields are all null or zero. */
typedef struct TAG4DESC {
  const char* name;
  const char* expression;
  const char* filter; /* null or "" for none */
  int16_t unique;     /* 0 allows repeats; 20 makes a repeated key fail the build with 20 */
  uint16_t descending;
} TAG4DESC;

/* A raw engine file; the caller owns the record. */
typedef struct FILE4 {
  void* handle;
  ENGINE4* context;
} FILE4;

/* Contexts. */
int code4initLow(ENGINE4* c, const char* defaultDirectory, long version, long structSize, int reserved);
int code4encryptInit(ENGINE4* c, const void* key, short keyLength);
int code4encryptFile(ENGINE4* c, short on);
int code4dateFormatSet(ENGINE4* c, const char* format);
int code4close(ENGINE4* c);    /* closes every table of the context */
int code4initUndo(ENGINE4* c); /* releases the context; 0 = released */
/* A context another copy of this engine in the process brought up (a host
 * program that links its own, on Windows): this copy takes it as one of its
 * own until code4disown, and never releases it. A context of this copy's
 * own is left as it is by both. 0 on success. */
int code4adopt(ENGINE4* c);
int code4disown(ENGINE4* c);

/* Tables. */
TABLE4* d4open(ENGINE4* c, const char* path);
int d4close(TABLE4* t);
int d4pack(TABLE4* t);
int d4deleted(TABLE4* t);
void d4delete(TABLE4* t);
long d4recCountDo2(TABLE4* t, int reserved);
long d4recNo(TABLE4* t);
int d4go(TABLE4* t, long recNo);
ENGINE4* d4context(TABLE4* t);

/* Compound indexes. A null path means the table's production index. */
INDEX4* i4create(TABLE4* t, const char* path, const TAG4DESC* tags);
INDEX4* i4open(TABLE4* t, const char* path);
int i4close(INDEX4* i);

/* Key expressions, evaluated on the table's current record. */
EXPR4* expr4parseLow(TABLE4* t, const char* expression, void* reserved);
int expr4vary(EXPR4* e, char** result); /* length of the value; result valid until the next call */
void expr4free(EXPR4* e);

/* Sorted relations: a walk over every record in the order of an expression. */
RELATE4* relate4init(TABLE4* t);
int relate4skipEnable(RELATE4* r, int on);
int relate4sortSet(RELATE4* r, const char* expression);
int relate4top(RELATE4* r);           /* 0 on a record, r4eof at the end */
int relate4skip(RELATE4* r, long n);  /* 0 on a record, r4eof at the end */
int relate4free(RELATE4* r, int closeFiles);
/* Marks deleted every record whose key text in the relation's sort equals
 * that of the live record before it in the sorted walk (records marked
 * already are passed over): what a walk with relate4top, relate4skip and
 * d4delete of such records would mark, read in record order. 0, or the code
 * of a failure (the marks made before it stay); *deleted counts the marks. */
int relate4deleteRepeats(RELATE4* r, long* deleted);

/* Told of every record a pack or a repeat deletion removes, before the
 * table changes: record() for each (its number; its bytes, deletion flag
 * first, decrypted; for a repeat the key text it repeats, else null), then
 * beforeChange() once. A nonzero return of either is the call's result: it
 * stops, the table as it was. */
typedef struct REMOVE4HOOK {
  void* arg;
  int (*record)(void* arg, long recNo, const char* record, unsigned length, const char* key, unsigned keyLength);
  int (*beforeChange)(void* arg);
} REMOVE4HOOK;
/* d4pack and relate4deleteRepeats telling `hook` first. */
int d4packHooked(TABLE4* t, const REMOVE4HOOK* hook);
int relate4deleteRepeatsHooked(RELATE4* r, long* deleted, const REMOVE4HOOK* hook);

/* Raw files: the header repair reads and writes table headers through them. */
int file4open(FILE4* f, ENGINE4* c, const char* path, int doAlloc);
long file4read(FILE4* f, long position, void* buffer, unsigned length);
long file4lenLow(FILE4* f);
int file4write(FILE4* f, long position, const void* buffer, unsigned length);
int file4close(FILE4* f);
/* Nonzero when `version` (byte 0 of a header) is one of a table the engine opens. */
int file4tableVersion(unsigned char version);

/* Reports an error on a context (or with none) and returns the code. */
int error4default(ENGINE4* c, int code, long extra);
/* The message of the failure whose code errorCode holds: what failed, on
 * which file, and the system's reason with its errno where there is one;
 * "" when errorCode is 0. Valid until the next call on the context. */
const char* error4message(ENGINE4* c);

#ifdef __cplusplus
}
#endif

#endif
