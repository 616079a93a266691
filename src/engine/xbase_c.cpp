// The C interface over the engine's C++ core. Every call catches what the
// core or the standard library may throw and turns it into a code.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/crypto.h"
#include "engine/errors.h"
#include "engine/expr.h"
#include "engine/index.h"
#include "engine/inspect.h"
#include "engine/pack.h"
#include "engine/relation.h"
#include "engine/status.h"
#include "engine/table.h"
#include "engine/xbase.h"

// The private half of a context, reached through ENGINE4::impl. Its address is also the context's
// identity: the calls look it up in Live() before they follow it. It owns the open tables, which
// own their indexes in turn, while expressions and relations are not recorded here, so closing the
// context does not free them.
struct ENGINE4_IMPL {
  // Empty until code4encryptInit accepts a key. While it is empty, ContextOptions turns encryption
  // off whatever the flag below says.
  std::string key;
  bool encrypt = false;
  std::vector<TABLE4*> tables;
  long lastErrorExtra = 0;
  // The message of the failure whose code errorCode was given last.
  int32_t lastCode = 0;
  // Belongs to lastCode; error4message uses it only while errorCode still equals that code.
  std::string lastMessage;
};

// What a d4open handle points to. CloseTable deletes it together with its INDEX4 handles, so none
// of those pointers may be used after the table is closed.
struct TABLE4 {
  ENGINE4* c = nullptr;
  std::unique_ptr<engine::Table> table;
  // Owned. The order matters: entry 0 is the index PackWith rebuilds inside the pack itself, the
  // later ones are refreshed after it.
  std::vector<INDEX4*> indexes;
};

// Owned by the table's list, not by the caller; i4close, CloseTable and an i4create on the same
// path delete it.
struct INDEX4 {
  TABLE4* t = nullptr;
  std::unique_ptr<engine::Index> index;
};

// Owned by the caller. It keeps a plain pointer to its table, so it must be freed before the table
// goes.
struct EXPR4 {
  TABLE4* t = nullptr;
  std::unique_ptr<engine::Expr> expr;
  // Holds the last result of expr4vary, whose caller gets a pointer into this buffer; the next
  // evaluation overwrites it.
  std::string value;
};

// Owned by the caller. The relation works on the table's raw pointer, so the table has to outlive
// it.
struct RELATE4 {
  TABLE4* t = nullptr;
  std::unique_ptr<engine::Relation> relation;
};

namespace {

// Guards both sets below, which threads using separate contexts share. It is not recursive, and
// IsLive takes it, so Ready and Fail must not be called while it is held; code4initUndo returns
// its bare code under the lock for that reason.
std::mutex liveMutex;
// A static inside a function, built on first use, so it does not depend on the order in which the
// program's global objects are initialised.
std::set<ENGINE4_IMPL*>& Live() {
  static std::set<ENGINE4_IMPL*> live;
  return live;
}
// Contexts of another copy of the engine, taken by code4adopt.
std::set<ENGINE4_IMPL*>& Adopted() {
  static std::set<ENGINE4_IMPL*> adopted;
  return adopted;
}
// Compares the pointer's value and never follows it, so the impl of a released context is answered
// with false instead of being read.
bool IsLive(ENGINE4_IMPL* impl) {
  std::lock_guard<std::mutex> l(liveMutex);
  return impl && Live().count(impl);
}

// The check to make before touching c->impl: true for contexts started here and for adopted ones.
bool Ready(ENGINE4* c) { return c && IsLive(c->impl); }

// The one place a Status becomes the C interface's code: errorCode takes the
// code, error4message the message.
int Fail(ENGINE4* c, const engine::Status& s) {
  // Success leaves errorCode as it was, so an earlier failure stays visible until the caller
  // resets it.
  if (s.ok()) return engine::kOk;
  if (c) {
    c->errorCode = s.code();
    // A context whose start failed has no impl to keep a message in; it still gets the code above.
    if (IsLive(c->impl)) {
      c->impl->lastCode = s.code();
      try {
        c->impl->lastMessage = s.message();
      } catch (...) {
        c->impl->lastMessage.clear();  // out of memory: the code alone
      }
    }
  }
  return s.code();
}

// A failure the C interface itself finds: its code alone.
int Fail(ENGINE4* c, int code) { return Fail(c, engine::Status(code)); }

// Gathers the context's settings as they stand at the moment of the call. It reads c->impl without
// a check, so the caller must have made sure that the context is live.
engine::Options ContextOptions(ENGINE4* c) {
  engine::Options o;
  o.exclusive = c->maintenanceExclusive != 0;
  o.durable = c->maintenanceDurable != 0;
  o.readOnly = c->readOnly != 0;
  o.key = c->impl->key;
  o.encrypt = c->impl->encrypt && !c->impl->key.empty();
  o.uniqueAction = c->errDefaultUnique;
  // 0 means the default of 256 MiB (268435456 bytes), not "no memory".
  o.sortMemoryLimit = c->sortMemoryLimit ? c->sortMemoryLimit : (256ull << 20);
  // Clamped to 0..16: a setting of 40 gives 16 threads, and -3 gives 0, which keeps the work on
  // the caller's thread.
  o.sortThreads = std::max(0, std::min(c->sortThreads, 16));
  return o;
}

// Overwrites the public settings and leaves impl alone. Callers change settings after
// code4initLow, since a new start puts these values back.
void SetDefaults(ENGINE4* c) {
  c->errorCode = 0;
  c->autoOpen = 1;
  c->errDefaultUnique = 0;  // repeats in a unique tag are left out, the first kept
  c->maintenanceExclusive = 0;
  c->maintenanceDurable = 0;
  c->safety = 1;
  c->readOnly = 0;
  c->lockAttempts = 1;
  c->errOpen = 1;
  c->readLock = 0;
  c->optimize = 0;
  std::memset(c->dateFormat, 0, sizeof c->dateFormat);
  std::strcpy(c->dateFormat, "MM/DD/YY");
  c->sortMemoryLimit = 256ull << 20;
  c->sortThreads = 0;
}

// An index opened or built on t, handed to the table to own.
INDEX4* AttachIndex(TABLE4* t, std::unique_ptr<engine::Index> ix) {
  auto* i = new INDEX4();
  i->t = t;
  i->index = std::move(ix);
  t->indexes.push_back(i);
  return i;
}

// Closes the indexes, then the table, and frees the handles even when a close fails; the first
// failure is the one returned. It takes t off the context's list through t->c->impl, so the
// context must still be alive. The pointer t is dead afterwards.
engine::Status CloseTable(TABLE4* t) {
  engine::Status rc;
  // The indexes were opened on the table's raw pointer, so they are closed and deleted while the
  // table still exists.
  for (INDEX4* i : t->indexes) {
    engine::Status r = i->index->Close();
    if (rc.ok()) rc = r;
    delete i;
  }
  t->indexes.clear();
  if (t->table) {
    engine::Status r = t->table->Close();
    if (rc.ok()) rc = r;
  }
  // code4close loops until this list is empty, so leaving t in it would make that loop close a
  // deleted table.
  auto& list = t->c->impl->tables;
  list.erase(std::remove(list.begin(), list.end(), t), list.end());
  delete t;
  return rc;
}

// Keeps C++ exceptions from crossing into C callers. The code goes to errorCode, while onError is
// what the call returns, and the two may differ: d4go running out of memory returns kErrStruct
// with errorCode set to kErrMemory. A null c is accepted, as Fail accepts it.
template <typename F>
auto Guard(ENGINE4* c, F f, decltype(f()) onError) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    Fail(c, engine::kErrMemory);
  } catch (...) {
    Fail(c, engine::kErrStruct);
  }
  return onError;
}

}  // namespace

extern "C" {

int code4initLow(ENGINE4* c, const char* defaultDirectory, long version, long structSize, int reserved) {
  if (!c) return engine::kErrParam;
  return Guard(c, [&]() -> int {
    // Starting a context that is already live first closes its tables and releases its old state,
    // which would otherwise be lost when impl is cleared below.
    if (IsLive(c->impl)) code4initUndo(c);
    SetDefaults(c);
    // Cleared before the version check, so that a refused start leaves a context Ready() turns
    // down.
    c->impl = nullptr;
    if (version != ENGINE4_VERSION) return Fail(c, engine::kErrParam);
    auto* impl = new ENGINE4_IMPL();
    {
      std::lock_guard<std::mutex> l(liveMutex);
      // Registered before c->impl is set; until the address is in the set, every call that checks
      // Ready would refuse the context.
      Live().insert(impl);
    }
    c->impl = impl;
    return 0;
  }, engine::kErrMemory);
}

int code4encryptInit(ENGINE4* c, const void* key, short keyLength) {
  if (!Ready(c)) return engine::kErrStruct;
  // The length must be exactly 16 bytes; the content is judged by ValidKeySetting below. A refused
  // key leaves the earlier one in force.
  if (!key || keyLength != 16) return Fail(c, engine::kErrKeySetting);
  return Guard(c, [&]() -> int {
    std::string k(static_cast<const char*>(key), size_t(keyLength));
    if (!engine::ValidKeySetting(k)) return Fail(c, engine::kErrKeySetting);
    c->impl->key = k;
    std::fill(k.begin(), k.end(), '\0');
    return 0;
  }, engine::kErrMemory);
}

int code4encryptFile(ENGINE4* c, short on) {
  if (!Ready(c)) return engine::kErrStruct;
  c->impl->encrypt = on != 0;
  return 0;
}

int code4dateFormatSet(ENGINE4* c, const char* format) {
  if (!Ready(c)) return engine::kErrStruct;
  // The terminating zero must fit as well, so with a 20-byte field the longest format taken has 19
  // characters.
  if (!format || std::strlen(format) >= sizeof c->dateFormat) return Fail(c, engine::kErrParam);
  std::memset(c->dateFormat, 0, sizeof c->dateFormat);
  std::strcpy(c->dateFormat, format);
  return 0;
}

// Closes the tables from the last opened to the first. A failed close does not stop the loop: the
// tables are all gone at the end and the first failure is reported. The context itself stays
// usable.
int code4close(ENGINE4* c) {
  if (!Ready(c)) return engine::kErrStruct;
  return Guard(c, [&]() -> int {
    engine::Status rc;
    while (!c->impl->tables.empty()) {
      engine::Status r = CloseTable(c->impl->tables.back());
      if (rc.ok()) rc = r;
    }
    return Fail(c, rc);
  }, engine::kErrStruct);
}

int code4adopt(ENGINE4* c) {
  if (!c || !c->impl) return engine::kErrStruct;
  try {
    std::lock_guard<std::mutex> l(liveMutex);
    // Already known, either as this copy's own or through an earlier adoption. Returning here
    // keeps an own context out of Adopted(), where code4initUndo would refuse to release it.
    if (Live().count(c->impl)) return 0;
    Adopted().insert(c->impl);
    Live().insert(c->impl);
  } catch (...) {
    return engine::kErrMemory;
  }
  return 0;
}

int code4disown(ENGINE4* c) {
  if (!c || !c->impl) return engine::kErrStruct;
  bool last = false;
  {
    std::lock_guard<std::mutex> l(liveMutex);
    // Nothing was erased, so the context is this copy's own or was not adopted: it is left alone
    // and the call still succeeds.
    if (!Adopted().erase(c->impl)) return 0;
    Live().erase(c->impl);
    // Decided under the lock, in the same step as the removal, and acted on once the lock is
    // released.
    last = Live().empty();
  }
  if (last) engine::ForgetDerivedKeys();
  return 0;
}

// Undoes code4initLow: closes the tables, takes the context out of Live(), then frees impl.
// Adopted contexts are refused with kErrStruct.
int code4initUndo(ENGINE4* c) {
  if (!Ready(c)) return engine::kErrStruct;
  // Another copy's context is released by that copy.
  {
    std::lock_guard<std::mutex> l(liveMutex);
    if (Adopted().count(c->impl)) return engine::kErrStruct;
  }
  // Has to come before the removal from Live(), because code4close refuses a context that is not
  // live. Its result is not passed on: the release goes ahead after a failed close.
  code4close(c);
  bool last = false;
  {
    std::lock_guard<std::mutex> l(liveMutex);
    Live().erase(c->impl);
    last = Live().empty();
  }
  // No context is left to open a file: the keys derived for files go too.
  if (last) engine::ForgetDerivedKeys();
  std::fill(c->impl->key.begin(), c->impl->key.end(), '\0');
  delete c->impl;
  c->impl = nullptr;
  return 0;
}

// Opens a table under the context's present settings and, with autoOpen, its production index too.
// It gives back both or neither: when the index fails to open, the table is closed again and the
// result is null.
TABLE4* d4open(ENGINE4* c, const char* path) {
  if (!Ready(c)) return nullptr;
  if (!path) {
    Fail(c, engine::kErrParam);
    return nullptr;
  }
  return Guard(c, [&]() -> TABLE4* {
    std::unique_ptr<engine::Table> table;
    engine::Status rc = engine::Table::Open(path, ContextOptions(c), &table);
    if (!rc.ok()) {
      Fail(c, rc);
      return nullptr;
    }
    auto* t = new TABLE4();
    t->c = c;
    t->table = std::move(table);
    c->impl->tables.push_back(t);
    // Both must hold: the header says there is a production index, and its file exists. A flagged
    // table whose index file is missing opens without an index and without an error.
    if (c->autoOpen && t->table->hasProductionIndex() &&
        platform::DefaultEnv()->FileExists(t->table->ProductionIndexPath())) {
      std::unique_ptr<engine::Index> ix;
      rc = engine::Index::Open(t->table.get(), "", &ix);
      if (!rc.ok()) {
        // Closed first and reported second, so that errorCode carries the index's failure; what
        // CloseTable returns is dropped.
        CloseTable(t);
        Fail(c, rc);
        return nullptr;
      }
      AttachIndex(t, std::move(ix));
    }
    return t;
  }, nullptr);
}

int d4close(TABLE4* t) {
  if (!t) return engine::kErrStruct;
  // Read before the close, which deletes t; Guard and Fail need the context afterwards.
  ENGINE4* c = t->c;
  return Guard(c, [&]() -> int { return Fail(c, CloseTable(t)); }, engine::kErrStruct);
}

}  // extern "C": the hooks' adapters are C++

namespace {

// A hook's nonzero answer as the engine's failure.
engine::Status HookCode(int code) { return code == 0 ? engine::Status() : engine::Status(code, "refused before the change"); }

// Passes the pack's C++ callbacks on to the caller's C hook. A nonzero answer becomes a Status
// with that same code, which PackWith returns if PackTable hands it back.
class HookedPack : public engine::PackObserver {
 public:
  explicit HookedPack(const REMOVE4HOOK* hook) : hook_(hook) {}
  engine::Status Dropped(uint32_t recno, const char* record, size_t length) override {
    // A pack drops a record because it is deleted, not because it repeats another, so the key is
    // null with length 0.
    return HookCode(hook_->record(hook_->arg, long(recno), record, unsigned(length), nullptr, 0));
  }
  engine::Status BeforeCommit() override { return HookCode(hook_->beforeChange(hook_->arg)); }

 private:
  const REMOVE4HOOK* hook_;
};

// The common body of d4pack and d4packHooked; observer is null for the plain call.
int PackWith(TABLE4* t, engine::PackObserver* observer) {
  if (!t) return engine::kErrStruct;
  return Guard(t->c, [&]() -> int {
    // The first index is rebuilt through the crash-safe pack; others after it.
    engine::Index* first = t->indexes.empty() ? nullptr : t->indexes[0]->index.get();
    engine::Status rc = engine::PackTable(t->table.get(), first, observer);
    if (!rc.ok()) return Fail(t->c, rc);
    for (size_t i = 1; i < t->indexes.size(); ++i) {
      // These indexes were built for the table as it was before the pack, so they are marked stale
      // first and then brought up to date.
      t->indexes[i]->index->MarkStale();
      rc = t->indexes[i]->index->Refresh();
      // The table is already packed at this point: a failure here speaks of this index, not of the
      // pack.
      if (!rc.ok()) return Fail(t->c, rc);
    }
    return 0;
  }, engine::kErrStruct);
}

}  // namespace

extern "C" {

int d4pack(TABLE4* t) { return PackWith(t, nullptr); }

int d4packHooked(TABLE4* t, const REMOVE4HOOK* hook) {
  // Both callbacks are required. They are checked up front because HookedPack calls them without
  // looking.
  if (!hook || !hook->record || !hook->beforeChange) return t ? Fail(t->c, engine::kErrParam) : engine::kErrStruct;
  HookedPack observer(hook);
  return PackWith(t, &observer);
}

int d4deleted(TABLE4* t) { return t && t->table && t->table->deleted() ? 1 : 0; }

// Returns nothing, so a caller learns of a failure only from errorCode.
void d4delete(TABLE4* t) {
  if (!t) return;
  Guard(t->c, [&]() -> int {
    engine::Status rc = t->table->Delete();
    if (!rc.ok()) return Fail(t->c, rc);
    // Reached only after a successful delete; a failed one leaves the indexes as they were.
    for (INDEX4* i : t->indexes) i->index->MarkStale();
    return 0;
  }, 0);
}

long d4recCountDo2(TABLE4* t, int reserved) {
  if (!t) return engine::kErrStruct;
  return long(t->table->recordCount());
}

long d4recNo(TABLE4* t) { return t ? long(t->table->recNo()) : long(engine::kErrStruct); }

int d4go(TABLE4* t, long recNo) {
  if (!t) return engine::kErrStruct;
  return Guard(t->c, [&]() -> int {
    // Records count from 1: in a table of 10, both 0 and 11 are refused. The check comes before
    // the cast, which would turn -1 into 4294967295.
    if (recNo < 1 || recNo > long(t->table->recordCount())) return Fail(t->c, engine::kErrRecNo);
    return Fail(t->c, t->table->Go(uint32_t(recNo)));
  }, engine::kErrStruct);
}

ENGINE4* d4context(TABLE4* t) { return t ? t->c : nullptr; }

// Builds a compound index from the tag list and attaches it to the table. The handle belongs to
// the table; null means failure, with the code in errorCode.
INDEX4* i4create(TABLE4* t, const char* path, const TAG4DESC* tags) {
  if (!t) {
    error4default(nullptr, engine::kErrStruct, 0);
    return nullptr;
  }
  ENGINE4* c = t->c;
  if (!tags) {
    Fail(c, engine::kErrParam);
    return nullptr;
  }
  return Guard(c, [&]() -> INDEX4* {
    std::vector<engine::TagDef> defs;
    // The list ends only at an entry with nothing set. One that has just a filter is still a tag,
    // and fails below for want of a name and an expression.
    for (const TAG4DESC* d = tags; d->name || d->expression || d->filter || d->unique || d->descending; ++d) {
      if (!d->name || !d->expression) {
        Fail(c, engine::kErrTagName);
        return nullptr;
      }
      engine::TagDef def;
      def.name = d->name;
      def.keyExpression = d->expression;
      def.forExpression = d->filter ? d->filter : "";
      def.unique = d->unique != 0;
      // The tag or the context can ask for refusal. With unique 1 and errDefaultUnique 0, repeats
      // are left out and the build goes on; with unique 20, or errDefaultUnique 20, a repeat in
      // that tag is to fail it.
      def.refuseRepeats = d->unique == r4unique || c->errDefaultUnique == r4unique;
      def.descending = d->descending != 0;
      defs.push_back(std::move(def));
    }
    std::string p = path ? path : "";
    // An index of the same file already open on the table is closed first.
    std::string target = p.empty() ? t->table->ProductionIndexPath() : platform::DefaultEnv()->ResolvePath(p);
    // The handles removed here are deleted, so a pointer the caller kept from an earlier i4create
    // or i4open of this file is dead, even if the build below fails.
    for (auto it = t->indexes.begin(); it != t->indexes.end();) {
      if ((*it)->index->path() == target) {
        (*it)->index->Close();
        delete *it;
        it = t->indexes.erase(it);
      } else {
        ++it;
      }
    }
    std::unique_ptr<engine::Index> ix;
    engine::Status rc = engine::Index::Create(t->table.get(), p, defs, &ix);
    if (!rc.ok()) {
      Fail(c, rc);
      return nullptr;
    }
    return AttachIndex(t, std::move(ix));
  }, nullptr);
}

// An index already open on the table is not opened twice: the same handle comes back, so one
// i4close ends it for everyone holding it. Paths are resolved before they are compared.
INDEX4* i4open(TABLE4* t, const char* path) {
  if (!t) {
    error4default(nullptr, engine::kErrStruct, 0);
    return nullptr;
  }
  ENGINE4* c = t->c;
  return Guard(c, [&]() -> INDEX4* {
    std::string target = path ? platform::DefaultEnv()->ResolvePath(path) : t->table->ProductionIndexPath();
    for (INDEX4* i : t->indexes)
      if (i->index->path() == target) return i;
    std::unique_ptr<engine::Index> ix;
    engine::Status rc = engine::Index::Open(t->table.get(), target, &ix);
    if (!rc.ok()) {
      Fail(c, rc);
      return nullptr;
    }
    return AttachIndex(t, std::move(ix));
  }, nullptr);
}

int i4close(INDEX4* i) {
  if (!i) return engine::kErrStruct;
  TABLE4* t = i->t;
  return Guard(t->c, [&]() -> int {
    engine::Status rc = i->index->Close();
    // Taken off the list and deleted whether or not the close succeeded, so that CloseTable does
    // not meet it again.
    t->indexes.erase(std::remove(t->indexes.begin(), t->indexes.end(), i), t->indexes.end());
    delete i;
    return Fail(t->c, rc);
  }, engine::kErrStruct);
}

EXPR4* expr4parseLow(TABLE4* t, const char* expression, void* reserved) {
  if (!t) return nullptr;
  if (!expression) {
    Fail(t->c, engine::kErrExpr);
    return nullptr;
  }
  return Guard(t->c, [&]() -> EXPR4* {
    std::unique_ptr<engine::Expr> e;
    int rc = engine::Expr::Parse(*t->table, expression, &e);
    if (rc != engine::kOk) {
      // Parse gives a bare code; the expression's text is added here so that error4message can
      // name it.
      Fail(t->c, engine::Status(rc, expression));
      return nullptr;
    }
    auto* x = new EXPR4();
    x->t = t;
    x->expr = std::move(e);
    return x;
  }, nullptr);
}

// Evaluates on the table's current record. A result of 0 or more is the length of the value, a
// negative one is an error code, and *result is set only on success.
int expr4vary(EXPR4* e, char** result) {
  if (!e || !result) return engine::kErrParam;
  return Guard(e->t->c, [&]() -> int {
    int rc = e->expr->Text(*e->t->table, &e->value);
    if (rc != engine::kOk) return Fail(e->t->c, engine::Status(rc, e->expr->source()));
    *result = e->value.data();
    return int(e->value.size());
  }, engine::kErrStruct);
}

void expr4free(EXPR4* e) { delete e; }

RELATE4* relate4init(TABLE4* t) {
  if (!t) return nullptr;
  return Guard(t->c, [&]() -> RELATE4* {
    auto* r = new RELATE4();
    r->t = t;
    r->relation = std::make_unique<engine::Relation>(t->table.get());
    return r;
  }, nullptr);
}

int relate4skipEnable(RELATE4* r, int on) { return r ? 0 : engine::kErrStruct; }

int relate4sortSet(RELATE4* r, const char* expression) {
  if (!r) return engine::kErrStruct;
  if (!expression) return Fail(r->t->c, engine::kErrExpr);
  return Guard(r->t->c, [&]() -> int {
    return Fail(r->t->c, r->relation->SetSort(expression));
  }, engine::kErrStruct);
}

int relate4top(RELATE4* r) {
  if (!r) return engine::kErrStruct;
  return Guard(r->t->c, [&]() -> int {
    engine::Status rc = r->relation->Top();
    // Codes above 0, such as r4eof, are outcomes of the walk and not failures: they are returned
    // without touching errorCode.
    return rc.code() < 0 ? Fail(r->t->c, rc) : rc.code();
  }, engine::kErrStruct);
}

int relate4skip(RELATE4* r, long n) {
  if (!r) return engine::kErrStruct;
  return Guard(r->t->c, [&]() -> int {
    engine::Status rc = r->relation->Skip(n);
    return rc.code() < 0 ? Fail(r->t->c, rc) : rc.code();
  }, engine::kErrStruct);
}

int relate4deleteRepeats(RELATE4* r, long* deleted) { return relate4deleteRepeatsHooked(r, deleted, nullptr); }

// Works in phases: find the repeats, tell the hook of them all, then mark. Since no mark is made
// until the hook has accepted everything, a refusal leaves the table as it was.
int relate4deleteRepeatsHooked(RELATE4* r, long* deleted, const REMOVE4HOOK* hook) {
  if (!r || !deleted) return engine::kErrStruct;
  *deleted = 0;
  if (hook && (!hook->record || !hook->beforeChange)) return Fail(r->t->c, engine::kErrParam);
  return Guard(r->t->c, [&]() -> int {
    std::vector<engine::Relation::Repeat> repeats;
    // The repeats found before a failure are marked all the same.
    engine::Status found = r->relation->FindRepeats(&repeats);
    // With nothing to remove, neither callback is called, beforeChange included.
    if (hook && !repeats.empty()) {
      engine::Table* table = r->t->table.get();
      for (const engine::Relation::Repeat& rep : repeats) {
        // The hook is given the record's bytes, so the table must stand on that record. This moves
        // the table's current record.
        engine::Status rc = table->Go(rep.recno);
        if (rc.ok())
          rc = HookCode(hook->record(hook->arg, long(rep.recno), table->record(), table->recordLength(),
                                     rep.key.data(), unsigned(rep.key.size())));
        if (!rc.ok()) return Fail(r->t->c, rc);
      }
      engine::Status rc = HookCode(hook->beforeChange(hook->arg));
      if (!rc.ok()) return Fail(r->t->c, rc);
    }
    uint32_t marked = 0;
    // The count is stored before the status is looked at, so the caller learns of marks made ahead
    // of a failure.
    engine::Status rc = r->relation->MarkRepeats(repeats, &marked);
    *deleted = long(marked);
    // Also done when marking stopped halfway: even one mark has changed the table under its
    // indexes.
    if (marked > 0)
      for (INDEX4* i : r->t->indexes) i->index->MarkStale();
    // A failed search outranks the result of marking. If it broke off after 3 repeats and all 3
    // were marked, *deleted is 3 and the call returns the search's code.
    if (!found.ok()) rc = found;
    return rc.ok() ? 0 : Fail(r->t->c, rc);
  }, engine::kErrStruct);
}

int relate4free(RELATE4* r, int closeFiles) {
  if (!r) return engine::kErrStruct;
  // Saved because r is deleted next; the relation has to go before the table it points to is
  // closed.
  TABLE4* t = r->t;
  delete r;
  if (closeFiles) return d4close(t);
  return 0;
}

int file4open(FILE4* f, ENGINE4* c, const char* path, int doAlloc) {
  if (!f) return engine::kErrParam;
  // Set before the checks, so that after a failed open the other file calls turn the record away
  // with kErrParam.
  f->handle = nullptr;
  f->context = c;
  if (!Ready(c) || !path) return engine::kErrStruct;
  return Guard(c, [&]() -> int {
    unsigned flags = c->readOnly ? platform::kOpenRead : platform::kOpenReadWrite;
    if (c->maintenanceExclusive) flags |= platform::kOpenExclusive;
    std::unique_ptr<platform::File> file;
    // 70 is returned, not set: errorCode stays as it was.
    if (!platform::DefaultEnv()->OpenFile(path, flags, &file).ok()) return int(r4noOpen);
    // The file now belongs to the FILE4 record until file4close takes it back.
    f->handle = file.release();
    return 0;
  }, engine::kErrStruct);
}

// Returns the number of bytes read, which the caller has to compare with length, or a negative
// code. A negative position is refused before it is cast to unsigned; a null buffer is fine when
// length is 0.
long file4read(FILE4* f, long position, void* buffer, unsigned length) {
  if (!f || !f->handle || position < 0 || (!buffer && length)) return engine::kErrParam;
  auto* file = static_cast<platform::File*>(f->handle);
  return Guard(f->context, [&]() -> long {
    size_t got = 0;
    platform::Status s = file->ReadAt(uint64_t(position), buffer, length, &got);
    if (!s.ok()) return long(Fail(f->context, engine::Status::FromEnv(engine::kErrRead, s)));
    return long(got);
  }, long(engine::kErrRead));
}

int file4tableVersion(unsigned char version) { return engine::KnownTableVersion(version) ? 1 : 0; }

long file4lenLow(FILE4* f) {
  if (!f || !f->handle) return engine::kErrParam;
  return Guard(f->context, [&]() -> long {
    uint64_t size = 0;
    platform::Status s = static_cast<platform::File*>(f->handle)->Size(&size);
    if (!s.ok()) return long(Fail(f->context, engine::Status::FromEnv(engine::kErrLength, s)));
    return long(uint32_t(size));
  }, long(engine::kErrLength));
}

int file4write(FILE4* f, long position, const void* buffer, unsigned length) {
  if (!f || !f->handle || position < 0 || (!buffer && length)) return engine::kErrParam;
  auto* file = static_cast<platform::File*>(f->handle);
  // Looks at the setting as it is now, not as it was at the open: a file opened for writing
  // refuses writes once readOnly is set.
  if (f->context && f->context->readOnly) return Fail(f->context, engine::kErrReadOnly);
  return Guard(f->context, [&]() -> int {
    platform::Status s = file->WriteAt(uint64_t(position), buffer, length);
    if (!s.ok()) return Fail(f->context, engine::Status::FromEnv(engine::kErrWrite, s));
    if (f->context && f->context->maintenanceDurable) {
      // In durable mode each write is synced before the call returns. A kErrSync means that the
      // write itself went through.
      s = file->Sync();
      if (!s.ok()) return Fail(f->context, engine::Status::FromEnv(engine::kErrSync, s));
    }
    return 0;
  }, engine::kErrWrite);
}

int file4close(FILE4* f) {
  if (!f || !f->handle) return engine::kErrParam;
  auto* file = static_cast<platform::File*>(f->handle);
  // Cleared before the close, so that a second file4close is refused even when this one fails; the
  // unique_ptr below frees the object either way.
  f->handle = nullptr;
  return Guard(f->context, [&]() -> int {
    std::unique_ptr<platform::File> owned(file);
    platform::Status s = owned->Close();
    return s.ok() ? 0 : Fail(f->context, engine::Status::FromEnv(engine::kErrClose, s));
  }, engine::kErrClose);
}

int error4default(ENGINE4* c, int code, long extra) {
  if (Ready(c)) {
    Fail(c, engine::Status(code, extra ? "reported with " + std::to_string(extra) : std::string()));
    // Fail ignores a success status, so the code is stored here as well: this way a code of 0
    // clears errorCode.
    c->errorCode = code;
    c->impl->lastErrorExtra = extra;
  }
  return code;
}

// The text belongs to the context and a later failure replaces it, so a caller that needs it
// longer must copy it.
const char* error4message(ENGINE4* c) {
  if (!Ready(c) || c->errorCode == 0) return "";
  // A code set or reset by the caller since the last failure has no message
  // of its own: its text stands for it.
  if (c->impl->lastCode != c->errorCode || c->impl->lastMessage.empty()) return engine::CodeText(c->errorCode);
  return c->impl->lastMessage.c_str();
}

}  // extern "C"

namespace engine {

// Lends the C++ object behind a C handle; the handle keeps owning it.
Table* TableOf(TABLE4* t) { return t ? t->table.get() : nullptr; }
Index* IndexOf(INDEX4* i) { return i ? i->index.get() : nullptr; }
// ContextOptions follows c->impl, so a context that is not live gets plain default options
// instead.
Options OptionsOf(ENGINE4* c) { return Ready(c) ? ContextOptions(c) : Options{}; }

// Opens the table for reading only, walks its records and collects what the table and its index
// say of themselves. *out is written only at the very end, so a failed call leaves it unchanged.
Status SummarizeTable(const std::string& path, const Options& options, TableSummary* out) {
  try {
    Options o = options;
    o.readOnly = true;
    std::unique_ptr<Table> t;
    Status rc = Table::Open(path, o, &t);
    if (!rc.ok()) return rc;
    TableSummary s;
    s.path = t->path();
    s.header = t->header();
    s.fields = t->fields();
    s.recordCount = t->recordCount();
    s.encrypted = t->encrypted();
    s.productionFlag = t->hasProductionIndex();
    for (uint32_t r = 1; r <= s.recordCount; ++r) {
      rc = t->Go(r);
      // A damaged record is counted and passed over, and only the first one's number is kept; any
      // other read failure ends the summary.
      if (rc.code() == kErrRecordDamaged) {
        if (s.damagedCount++ == 0) s.firstDamagedRecord = r;
        continue;
      }
      if (!rc.ok()) return rc;
      if (t->deleted()) ++s.deletedCount;
    }
    rc = t->StoredRecordCount(&s.storedRecordCount);
    if (!rc.ok()) return rc;
    // A header that counts more than the file holds failed the walk above.
    s.storedDeletedCount = s.deletedCount;
    std::string past;
    // Covers records the file holds beyond the header's count: with 10 counted and 12 stored, it
    // reads 11 and 12. Their flag is the first byte, '*' for deleted.
    for (uint32_t r = s.recordCount + 1; r <= s.storedRecordCount; ++r) {
      rc = t->ReadStoredRecords(r, 1, &past);
      if (!rc.ok()) return rc;
      if (past[0] == '*') ++s.storedDeletedCount;
    }
    std::string ip = t->ProductionIndexPath();
    s.pendingIndex = PendingPackIndex(t->path());
    // A pending index from a pack is enough to try the open, even when no index file is in place
    // yet.
    if (!s.pendingIndex.empty() || platform::DefaultEnv()->FileExists(ip)) {
      s.indexPath = ip;
      std::unique_ptr<Index> ix;
      Status index = Index::Open(t.get(), ip, &ix);
      if (index.ok()) {
        s.indexEncrypted = ix->encrypted();
        index = ix->Summaries(&s.tags);
      }
      // Trouble with the index does not fail the summary: its code and message are stored beside
      // the table's figures.
      s.indexCode = index.code();
      if (!index.ok()) s.indexMessage = index.message();
    }
    *out = std::move(s);
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return Status(kErrMemory);
  }
}

}  // namespace engine
