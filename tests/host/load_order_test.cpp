// The order the built task library brings its process-wide objects up in:
// the static objects' initialisers and the load hook run in the order of
// the library's initialiser array, and what they construct is destroyed in
// the opposite order at unload. journalLock must come before the hook that
// calls InitInstance, so that it is there for the whole life of the
// application object and goes only after ExitInstance.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string kLibrary = std::string(CVDBRX_BUILD_DIR) + "/lib/libcvdbrx.so";

// The names of the functions of a 64-bit shared library's initialiser
// array, in the order the loader calls them; empty when the file cannot be
// read or carries no symbol table.
std::vector<std::string> Initialisers(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (image.size() < sizeof(Elf64_Ehdr)) return {};
  Elf64_Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return {};
  if (eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > image.size()) return {};
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  std::memcpy(sections.data(), image.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
  const Elf64_Shdr* initArray = nullptr;
  const Elf64_Shdr* symtab = nullptr;
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type == SHT_INIT_ARRAY) initArray = &s;
    if (s.sh_type == SHT_SYMTAB) symtab = &s;
  }
  if (!initArray || !symtab || symtab->sh_link >= sections.size()) return {};

  // In a position-independent library the entries are filled in by
  // relative relocations; the addend is the function's address.
  std::map<uint64_t, uint64_t> relocated;
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_RELA) continue;
    for (uint64_t off = 0; off + sizeof(Elf64_Rela) <= s.sh_size; off += sizeof(Elf64_Rela)) {
      Elf64_Rela r;
      std::memcpy(&r, image.data() + s.sh_offset + off, sizeof r);
      if (ELF64_R_TYPE(r.r_info) == R_X86_64_RELATIVE || ELF64_R_TYPE(r.r_info) == R_AARCH64_RELATIVE) relocated[r.r_offset] = uint64_t(r.r_addend);
    }
  }
  std::map<uint64_t, std::string> functions;
  const Elf64_Shdr& strtab = sections[symtab->sh_link];
  for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= symtab->sh_size; off += sizeof(Elf64_Sym)) {
    Elf64_Sym sym;
    std::memcpy(&sym, image.data() + symtab->sh_offset + off, sizeof sym);
    if (ELF64_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_value != 0)
      functions[sym.st_value] = image.data() + strtab.sh_offset + sym.st_name;
  }
  std::vector<std::string> names;
  for (uint64_t i = 0; i < initArray->sh_size / 8; ++i) {
    uint64_t at = initArray->sh_addr + i * 8;
    uint64_t fn = 0;
    std::memcpy(&fn, image.data() + initArray->sh_offset + i * 8, 8);
    if (auto it = relocated.find(at); it != relocated.end()) fn = it->second;
    auto f = functions.find(fn);
    names.push_back(f == functions.end() ? "?" : f->second);
  }
  return names;
}

size_t IndexOf(const std::vector<std::string>& names, const std::string& part) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i].find(part) != std::string::npos) return i;
  return names.size();
}

TEST(LoadOrder, JournalLockOutlivesTheApplicationObject) {
  std::vector<std::string> names = Initialisers(kLibrary);
  if (names.empty()) GTEST_SKIP() << kLibrary << " has no symbol table to read the order from";
  const size_t lock = IndexOf(names, "journal_lock");
  const size_t hook = IndexOf(names, "LoadLibraryHook");
  std::string all;
  for (const std::string& n : names) all += n + " ";
  ASSERT_LT(lock, names.size()) << all;
  ASSERT_LT(hook, names.size()) << all;
  EXPECT_LT(lock, hook) << all;
}

}  // namespace
