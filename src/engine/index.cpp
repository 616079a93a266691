#include "engine/index.h"

#include <algorithm>

#include "engine/build_threads.h"
#include "engine/cdx_writer.h"
#include "engine/index_file.h"
#include "engine/errors.h"
#include "engine/key_plan.h"
#include "engine/pack.h"
#include "engine/sorter.h"
#include "engine/status.h"
#include "engine/tag_writes.h"
#include "platform/os/path.h"

namespace engine {
namespace {

// Gives a replacement the access of the first of `originals` that is a
// regular file; none of them (a new file) leaves the Env's private mode.
Status MatchAccess(platform::File* file, const std::vector<std::string>& originals) {
  for (const std::string& o : originals) {
    platform::Status s = platform::DefaultEnv()->MatchAccess(file, o);
    if (s.ok()) return Status::Ok();
    if (s.kind() != platform::Status::kNotFound && s.kind() != platform::Status::kNotRegularFile)
      return Status::FromEnv(kErrCreate, s);
  }
  return Status::Ok();
}

// Tables under twice this many records are evaluated on the calling thread
// (starting threads costs more); kBlockBytes of records are read at once.
constexpr uint32_t kRangeRecords = 4096;
constexpr size_t kBlockBytes = 8u << 20;

struct BuildTag {
  TagDef def;
  std::unique_ptr<Expr> key;
  std::unique_ptr<Expr> filter;
  std::unique_ptr<KeySorter> sorter;
  // Compiled when the key and the FOR expression both have forms plans know.
  bool planned = false;
  KeyPlan keyPlan;
  FilterPlan filterPlan;
};

Status PrepareTags(const Table& table, const std::vector<TagDef>& defs, std::vector<BuildTag>* out) {
  if (defs.empty()) return Status(kErrTagCount);
  for (size_t i = 0; i < defs.size(); ++i) {
    const TagDef& d = defs[i];
    if (d.name.empty() || d.name.size() > cdx::kMaxTagNameLength) return Status(kErrTagName);
    for (size_t k = 0; k < i; ++k)
      if (platform::EqualsNoCase(defs[k].name, d.name)) return Status(kErrTagName);
    BuildTag t;
    t.def = d;
    int rc = Expr::Parse(table, d.keyExpression, &t.key);
    if (rc != kOk) return Status(rc, "tag " + d.name + ": " + d.keyExpression);
    if (t.key->KeyLength() < 1 || t.key->KeyLength() > int(cdx::kMaxKeyLength))
      return Status(kErrKeyLength, "tag " + d.name + ": " + d.keyExpression);
    if (d.forExpression.find_first_not_of(' ') != std::string::npos) {
      rc = Expr::Parse(table, d.forExpression, &t.filter);
      if (rc != kOk) return Status(rc, "tag " + d.name + ": " + d.forExpression);
      if (t.filter->type() != ValueType::kLogical) return Status(kErrExprType, "tag " + d.name + ": " + d.forExpression);
    }
    t.planned = KeyPlan::Compile(*t.key, &t.keyPlan) && (!t.filter || FilterPlan::Compile(*t.filter, &t.filterPlan));
    out->push_back(std::move(t));
  }
  return Status::Ok();
}

// One pass over the table on the calling thread evaluates every tag's filter
// and key, through its plan where it has one.
Status EvaluateOnCaller(Table* table, std::vector<BuildTag>* tags) {
  std::string key;
  std::vector<uint8_t> planned(cdx::kMaxKeyLength);
  for (uint32_t r = 1, count = table->recordCount(); r <= count; ++r) {
    Status rc = table->Go(r);
    if (!rc.ok()) return rc;
    for (BuildTag& t : *tags) {
      if (t.planned) {
        if (t.filter && !t.filterPlan.Test(table->record())) continue;
        t.keyPlan.Key(table->record(), planned.data());
        rc = t.sorter->Add(planned.data(), r);
        if (!rc.ok()) return rc;
        continue;
      }
      if (t.filter) {
        bool in = false;
        int code = t.filter->Test(*table, &in);
        if (code != kOk) return Status(code, "tag " + t.def.name + ", record " + std::to_string(r));
        if (!in) continue;
      }
      int code = t.key->Key(*table, &key);
      if (code != kOk) return Status(code, "tag " + t.def.name + ", record " + std::to_string(r));
      rc = t.sorter->Add(reinterpret_cast<const uint8_t*>(key.data()), r);
      if (!rc.ok()) return rc;
    }
  }
  return Status::Ok();
}

// Every tag planned and the pool has threads: the table is read in blocks on
// the calling thread and each block's records are split into ranges the
// threads take side by side. A first round counts each range's entries of each tag
// (the FOR tests), the calling thread takes room for them in the sorters in
// record order, and a second round writes every range's keys into its place.
// The sorters (and so the file) get exactly what one thread would add. Keys
// that would pass a sorter's memory go through Add on the calling thread,
// which spills runs as usual.
Status EvaluateKeys(Table* table, std::vector<BuildTag>* tags, BuildThreads& pool) {
  bool planned = true;
  for (const BuildTag& t : *tags) planned = planned && t.planned;
  const uint32_t count = table->recordCount();
  const size_t recordLength = table->recordLength();
  if (!planned || pool.count() < 2 || count < 2 * kRangeRecords || recordLength == 0)
    return EvaluateOnCaller(table, tags);
  const size_t ranges = pool.count() * 2, ntags = tags->size();
  const uint32_t block = uint32_t(std::max<size_t>(ranges, kBlockBytes / recordLength));
  // Per range and tag: entries counted, where they go, and the range's own
  // buffer when the sorter has no room left in memory.
  std::vector<uint32_t> counts(ranges * ntags);
  std::vector<uint8_t*> places(ranges * ntags);
  std::vector<std::vector<uint8_t>> spill(ranges * ntags);
  std::string records;
  for (uint32_t first = 1; first <= count;) {
    const uint32_t n = std::min<uint32_t>(block, count - first + 1);
    Status rc = table->ReadRecords(first, n, &records);
    if (!rc.ok()) return rc;
    const uint32_t per = (n + uint32_t(ranges) - 1) / uint32_t(ranges);
    auto bounds = [&](size_t range, uint32_t* lo, uint32_t* hi) {
      *lo = std::min(n, uint32_t(range) * per);
      *hi = std::min(n, *lo + per);
    };
    bool counted = pool.Run(ranges, [&](size_t range) {
      uint32_t lo, hi;
      bounds(range, &lo, &hi);
      for (size_t i = 0; i < ntags; ++i) {
        const BuildTag& t = (*tags)[i];
        uint32_t c = hi - lo;
        if (t.filter) {
          c = 0;
          for (uint32_t k = lo; k < hi; ++k) c += t.filterPlan.Test(records.data() + size_t(k) * recordLength);
        }
        counts[range * ntags + i] = c;
      }
    });
    if (!counted) return Status(kErrMemory);
    for (size_t i = 0; i < ntags; ++i) {
      const size_t stride = (*tags)[i].keyPlan.length() + 4;
      size_t total = 0;
      for (size_t range = 0; range < ranges; ++range) total += counts[range * ntags + i];
      uint8_t* at = (*tags)[i].sorter->Slots(total);
      for (size_t range = 0; range < ranges; ++range) {
        const size_t c = counts[range * ntags + i];
        std::vector<uint8_t>& own = spill[range * ntags + i];
        own.resize(at ? 0 : c * stride);
        places[range * ntags + i] = at ? at : own.data();
        if (at) at += c * stride;
      }
    }
    bool written = pool.Run(ranges, [&](size_t range) {
      uint32_t lo, hi;
      bounds(range, &lo, &hi);
      for (size_t i = 0; i < ntags; ++i) {
        const BuildTag& t = (*tags)[i];
        const size_t len = t.keyPlan.length();
        uint8_t* at = places[range * ntags + i];
        for (uint32_t k = lo; k < hi; ++k) {
          const char* rec = records.data() + size_t(k) * recordLength;
          if (t.filter && !t.filterPlan.Test(rec)) continue;
          t.keyPlan.Key(rec, at);
          const uint32_t r = first + k;
          at[len] = uint8_t(r >> 24);
          at[len + 1] = uint8_t(r >> 16);
          at[len + 2] = uint8_t(r >> 8);
          at[len + 3] = uint8_t(r);
          at += len + 4;
        }
      }
    });
    if (!written) return Status(kErrMemory);
    for (size_t i = 0; i < ntags; ++i) {
      const size_t stride = (*tags)[i].keyPlan.length() + 4;
      for (size_t range = 0; range < ranges; ++range) {
        const std::vector<uint8_t>& own = spill[range * ntags + i];
        for (size_t at = 0; at < own.size(); at += stride) {
          const uint8_t* e = own.data() + at + stride - 4;
          rc = (*tags)[i].sorter->Add(own.data() + at, uint32_t(e[0]) << 24 | uint32_t(e[1]) << 16 | uint32_t(e[2]) << 8 | e[3]);
          if (!rc.ok()) return rc;
        }
      }
    }
    first += n;
  }
  return Status::Ok();
}

}  // namespace

Index::~Index() { Close(); }

Status Index::Build(Table* table, const std::vector<TagDef>& defs, const CreateFn& create,
                    const std::vector<std::string>& accessOf, std::string* path) {
  std::vector<BuildTag> tags;
  Status rc = PrepareTags(*table, defs, &tags);
  if (!rc.ok()) return rc;
  const Options& o = table->options();
  // The sort memory is shared in proportion to each tag's entry width, so a
  // tag of long keys does not spill while a tag of short ones leaves its share unused.
  uint64_t widths = 0;
  for (const BuildTag& t : tags) widths += uint64_t(t.key->KeyLength()) + 4;
  uint32_t count = table->recordCount();
  for (BuildTag& t : tags) {
    uint64_t width = uint64_t(t.key->KeyLength()) + 4;
    uint64_t share = std::max<uint64_t>(o.sortMemoryLimit / widths * width, 64 * 1024);
    t.sorter = std::make_unique<KeySorter>(size_t(t.key->KeyLength()), share, o.tempDirectory);
    t.sorter->Reserve(count);
  }

  // The build's one pool: its keys, sorts and page layouts all run on it. A
  // table under the threshold gets no thread (BuildThreadsFor).
  const int threads = BuildThreadsFor(o, count);
  BuildThreads pool(threads);
  rc = EvaluateKeys(table, &tags, pool);
  if (!rc.ok()) return rc;

  std::vector<SortedTag> sorted;
  bool inMemory = true;
  for (BuildTag& t : tags) {
    SortedTag st;
    st.tagSpec.name = platform::ToUpperAscii(t.def.name);
    st.tagSpec.keyExpression = t.def.keyExpression;
    st.tagSpec.forExpression = t.def.forExpression;
    st.tagSpec.unique = t.def.unique;
    st.tagSpec.descending = t.def.descending;
    st.tagSpec.keyType = t.key->KeyType();
    st.tagSpec.keyLength = uint16_t(t.key->KeyLength());
    st.tagSpec.maxRecNo = count;
    st.refuseRepeats = t.def.refuseRepeats;
    st.sorter = &t.sorter;
    inMemory = inMemory && t.sorter->runsSpilled() == 0;
    sorted.push_back(std::move(st));
  }
  // Several tags held in memory are laid out side by side on the build's
  // threads; else the tags are written in turn (their sorts on the threads).
  const bool sideBySide = threads > 0 && inMemory && sorted.size() > 1;

  // The file is created only now: a tag list or table that fails leaves none.
  std::unique_ptr<platform::File> created;
  platform::Status s = create(&created);
  if (!s.ok()) return Status::FromEnv(kErrCreate, s);
  *path = created->path();
  std::unique_ptr<platform::File> file;
  rc = StartIndexFile(std::move(created), table->encrypted(), o.key, &file);
  if (rc.ok()) {
    // Side by side the writer's own buffer holds only the tag directory.
    cdx::Writer w(file.get(), sideBySide ? cdx::WriterOptions{64 << 10} : cdx::WriterOptions{});
    bool done = false;
    if (sideBySide) rc = WriteTagsSideBySide(&w, file.get(), &sorted, &pool, &done);
    if (rc.ok() && !done) rc = WriteTagsInTurn(&w, &sorted, &pool);
    if (rc.ok()) rc = w.Finish();
  }
  if (rc.ok()) {
    s = file->Sync();
    if (!s.ok()) rc = Status::FromEnv(kErrSync, s);
  }
  if (rc.ok()) rc = MatchAccess(file.get(), accessOf);
  if (file) {
    platform::Status closed = file->Close();
    if (!closed.ok() && rc.ok()) rc = Status::FromEnv(kErrClose, closed);
  }
  if (!rc.ok()) RemoveTemporary(*path);
  return rc;
}

Status Index::BuildFile(Table* table, const std::string& path, const std::vector<TagDef>& tags) {
  std::string created;
  return Build(
      table, tags,
      [&](std::unique_ptr<platform::File>* out) {
        return platform::DefaultEnv()->OpenFile(path, platform::kOpenReadWrite | platform::kOpenCreateNew, out);
      },
      {}, &created);
}

Status Index::BuildBeside(Table* table, const std::string& target, const std::string& suffix,
                          const std::vector<std::string>& accessOf, const std::vector<TagDef>& tags,
                          std::string* temp) {
  std::string dir = platform::DirectoryPart(target);
  return Build(
      table, tags,
      [&](std::unique_ptr<platform::File>* out) {
        return platform::DefaultEnv()->CreateTempFile(dir.empty() ? "." : dir, platform::FileNamePart(target) + suffix,
                                                      out);
      },
      accessOf, temp);
}

Status Index::Create(Table* table, const std::string& path, const std::vector<TagDef>& tags,
                     std::unique_ptr<Index>* out) {
  if (table->options().readOnly) return Status(kErrReadOnly);
  bool production = path.empty();
  std::string target = production ? table->ProductionIndexPath() : platform::DefaultEnv()->ResolvePath(path);
  platform::Env* env = platform::DefaultEnv();
  // A replaced index keeps its own access; a new one takes its table's.
  std::string temp;
  Status rc = BuildBeside(table, target, kBuildSuffix, {target, table->path()}, tags, &temp);
  if (!rc.ok()) return rc;
  platform::Status s = env->RenameFile(temp, target);
  if (!s.ok()) {
    RemoveTemporary(temp);
    return Status::FromEnv(kErrRename, s);
  }
  const std::string dir = platform::DirectoryPart(target).empty() ? "." : platform::DirectoryPart(target);
  const bool synced = !table->options().durable || env->SyncDirectory(dir).ok();
  if (production) {
    rc = table->SetProductionFlag(true);
    if (!rc.ok()) return rc;
  }
  // The new index is in place, but a power cut could still undo its rename.
  if (!synced) return Status(kErrSync);
  return Open(table, target, out);
}

Status Index::Open(Table* table, const std::string& path, std::unique_ptr<Index>* out) {
  std::string target = path.empty() ? table->ProductionIndexPath() : platform::DefaultEnv()->ResolvePath(path);
  if (table->options().readOnly && target == table->ProductionIndexPath()) {
    const std::string pending = PendingPackIndex(table->path());
    if (!pending.empty())
      return Status(kErrIndexPending,
                    target + ": a pack's new index, " + platform::FileNamePart(pending) + ", waits to replace it");
  }
  if (!platform::DefaultEnv()->FileExists(target)) return Status(kErrNoIndex, target);
  std::unique_ptr<Index> ix(new Index());
  ix->table_ = table;
  ix->path_ = target;
  Status rc = ix->Load();
  if (!rc.ok()) return rc;
  *out = std::move(ix);
  return Status::Ok();
}

Status Index::Load() {
  reader_.reset();
  file_.reset();
  tags_.clear();
  unsigned flags = platform::kOpenRead;
  if (table_->options().exclusive) flags |= platform::kOpenExclusive;
  Status rc = OpenIndexFile(path_, flags, table_->options().key, &file_, &encrypted_);
  if (!rc.ok()) return rc;
  cdx::Status s = cdx::Reader::Open(file_.get(), &reader_);
  if (!s.ok()) return Status(s.code(), path_ + ": " + s.detail());
  for (const cdx::TagInfo& info : reader_->tags()) {
    Tag t;
    t.info = info;
    std::unique_ptr<Expr> e;
    if (Expr::Parse(*table_, info.keyExpression(), &e) == kOk && e->KeyLength() == int(info.keyLength())) {
      t.keyType = char(e->KeyType());
      t.fill = cdx::FillByte(e->KeyType());
      if (e->type() == ValueType::kNumeric) t.decimals = e->decimals();
    }
    tags_.push_back(std::move(t));
  }
  return Status::Ok();
}

std::vector<TagDef> Index::Definitions() const {
  std::vector<TagDef> out;
  for (const Tag& t : tags_) {
    TagDef d;
    d.name = t.info.name;
    d.keyExpression = t.info.keyExpression();
    d.forExpression = t.info.forExpression();
    d.unique = t.info.unique();
    // A tag stored unique keeps one key per value; a rebuild keeps the first.
    d.refuseRepeats = false;
    d.descending = t.info.descending();
    out.push_back(std::move(d));
  }
  return out;
}

Status Index::CountKeys(const std::string& name, uint64_t* count) {
  if (!reader_) return Status(kErrStruct);
  for (const Tag& t : tags_) {
    if (!platform::EqualsNoCase(t.info.name, name)) continue;
    return cdx::CountKeys(reader_.get(), t.info, t.fill, count);
  }
  return Status(kErrTagName, path_ + ": no tag " + name);
}

Status Index::CheckTrees() {
  if (!reader_) return Status(kErrStruct);
  for (const Tag& t : tags_) {
    cdx::TreeCheck check;
    Status s = cdx::CheckTree(reader_.get(), t.info.header.root, t.info.keyLength(), t.fill, &check);
    if (!s.ok()) return Status(s.code(), path_ + ": tag " + t.info.name + ": " + s.detail());
  }
  return Status::Ok();
}

Status Index::Summaries(std::vector<TagSummary>* out) {
  out->clear();
  for (const Tag& t : tags_) {
    TagSummary s;
    s.name = t.info.name;
    s.keyExpression = t.info.keyExpression();
    s.forExpression = t.info.forExpression();
    s.unique = t.info.unique();
    s.descending = t.info.descending();
    s.keyLength = t.info.keyLength();
    s.keyType = t.keyType;
    Status rc = CountKeys(t.info.name, &s.keyCount);
    if (!rc.ok()) return rc;
    out->push_back(std::move(s));
  }
  return Status::Ok();
}

Status Index::Walk(const std::string& name, const std::function<void(uint32_t, const std::string&)>& fn) {
  if (!reader_) return Status(kErrStruct);
  for (const Tag& t : tags_) {
    if (!platform::EqualsNoCase(t.info.name, name)) continue;
    cdx::Cursor c(reader_.get(), t.info, t.fill);
    bool back = t.info.descending();
    cdx::Status s = back ? c.Last() : c.First();
    cdx::KeyType type = t.keyType == '?' ? cdx::KeyType::kCharacter : static_cast<cdx::KeyType>(t.keyType);
    while (s.ok() && c.valid()) {
      fn(c.recNo(), cdx::KeyText(type, c.key(), t.decimals));
      s = back ? c.Prev() : c.Next();
    }
    return s;
  }
  return Status(kErrTagName, path_ + ": no tag " + name);
}

Status Index::Refresh() {
  if (!stale_) return Status::Ok();
  std::vector<TagDef> defs = Definitions();
  platform::Env* env = platform::DefaultEnv();
  std::string temp;
  Status rc = BuildBeside(table_, path_, kBuildSuffix, {path_, table_->path()}, defs, &temp);
  if (!rc.ok()) return rc;
  reader_.reset();
  if (file_) file_->Close();
  file_.reset();
  platform::Status s = env->RenameFile(temp, path_);
  if (!s.ok()) {
    RemoveTemporary(temp);
    return Status::FromEnv(kErrRename, s);
  }
  stale_ = false;
  return Load();
}

void Index::Release() {
  reader_.reset();
  if (file_) file_->Close();
  file_.reset();
}

Status Index::Reopen(Table* table) {
  table_ = table;
  stale_ = false;
  return Load();
}

Status Index::Close() {
  Status rc;
  if (stale_ && table_ && !table_->options().readOnly) rc = Refresh();
  reader_.reset();
  if (file_) file_->Close();
  file_.reset();
  stale_ = false;
  return rc;
}

}  // namespace engine
