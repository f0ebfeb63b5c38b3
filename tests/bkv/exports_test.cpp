/*
 * What each of the six shared libraries exposes, read from its ELF file:
 * exactly the library's functions in the dynamic symbol table, all under
 * the version node of its arithmetic path; nothing from the C++ runtime;
 * NEEDED entries for the C and math libraries only (plus the sanitizer
 * runtimes in a sanitizer build).
 */
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "bkv_function_list.h"
#include "bkv_library_files.h"

// Parses each shared library's ELF file directly, without loading it, and checks what it exports
// and imports. Every test calls Read on the path in its parameter, which collects names into a
// DynamicView, and then compares those sets with the function list, the version node or the
// permitted libraries. A file that can't be parsed is reported inside Read, and the test goes on
// with whatever was collected. PrintTo makes GoogleTest show a parameter by its name instead of
// its raw bytes.
void PrintTo(const BkvLibraryFile& file, std::ostream* out) { *out << file.name; }

namespace {

std::set<std::string> ExpectedNames()
{
    // Each table entry becomes its own spelling as a string; a name entered twice would collapse
    // into one here.
    std::set<std::string> names;
#define BKV_NAME(name, flags) names.insert(#name);
    BKV_FOR_EACH_FUNCTION(BKV_NAME)
#undef BKV_NAME
    return names;
}

/* The dynamic linking view of one ELF64 shared library. */
struct DynamicView {
    std::set<std::string> defined; // exported symbols
    // A subset of defined: names whose symbol type is neither a plain nor an indirect function,
    // such as data objects.
    std::set<std::string> defined_not_functions;
    std::set<std::string> undefined;           // imports
    std::set<std::string> needed;              // DT_NEEDED
    std::set<std::string> versions_of_defined; // version node names of the exported symbols
    // Becomes true as soon as one exported symbol has the hidden bit in its version entry, and is
    // not reset.
    bool hidden_default_version = false;
};

// Copies the bytes out because a file offset need not be aligned for T. The caller must keep
// offset + sizeof(T) within the file.
template <class T> T At(const std::vector<char>& file, size_t offset)
{
    T value;
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;
}

DynamicView Read(const char* path)
{
    std::ifstream stream(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    DynamicView view;
    // The size test comes first: a file that can't be opened leaves the vector empty, and the
    // later conditions would read bytes that aren't there.
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
        file[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << path << " is not an ELF64 file";
        return view;
    }
    auto header = At<Elf64_Ehdr>(file, 0);
    std::vector<Elf64_Shdr> sections;
    for (int i = 0; i < header.e_shnum; i++)
        sections.push_back(At<Elf64_Shdr>(file, header.e_shoff + i * sizeof(Elf64_Shdr)));
    auto string_at = [&](const Elf64_Shdr& table, uint64_t offset) {
        return std::string(file.data() + table.sh_offset + offset);
    };

    // These point into sections, which must not grow from here on, or they would dangle.
    const Elf64_Shdr *dynsym = nullptr, *versym = nullptr, *verdef = nullptr;
    for (const Elf64_Shdr& s : sections) {
        if (s.sh_type == SHT_DYNSYM)
            dynsym = &s;
        if (s.sh_type == SHT_GNU_versym)
            versym = &s;
        if (s.sh_type == SHT_GNU_verdef)
            verdef = &s;
        if (s.sh_type == SHT_DYNAMIC) {
            for (uint64_t at = s.sh_offset; at + sizeof(Elf64_Dyn) <= s.sh_offset + s.sh_size;
                 at += sizeof(Elf64_Dyn)) {
                auto entry = At<Elf64_Dyn>(file, at);
                // d_val is an offset into the string table that the dynamic section's sh_link
                // selects, not an offset into the file.
                if (entry.d_tag == DT_NEEDED)
                    view.needed.insert(string_at(sections[s.sh_link], entry.d_un.d_val));
            }
        }
    }
    if (!dynsym) {
        ADD_FAILURE() << path << " has no dynamic symbol table";
        return view;
    }
    // Version definition index -> name.
    std::vector<std::string> version_names(64);
    if (verdef) {
        // Version definitions form a chain: vd_aux and vd_next count bytes from the start of the
        // current record, and a vd_next of 0 marks the last.
        uint64_t at = verdef->sh_offset;
        for (;;) {
            auto definition = At<Elf64_Verdef>(file, at);
            // The first auxiliary record holds the version's own name; further ones would name the
            // versions it inherits from.
            auto auxiliary = At<Elf64_Verdaux>(file, at + definition.vd_aux);
            if (definition.vd_ndx < version_names.size())
                version_names[definition.vd_ndx] = string_at(sections[verdef->sh_link], auxiliary.vda_name);
            if (!definition.vd_next)
                break;
            at += definition.vd_next;
        }
    }
    const Elf64_Shdr& names = sections[dynsym->sh_link];
    size_t count = dynsym->sh_size / sizeof(Elf64_Sym);
    // Entry 0 of an ELF symbol table is a reserved, undefined null symbol, so counting from 1
    // keeps it out of the imports.
    for (size_t i = 1; i < count; i++) {
        auto symbol = At<Elf64_Sym>(file, dynsym->sh_offset + i * sizeof(Elf64_Sym));
        std::string name = string_at(names, symbol.st_name);
        if (symbol.st_shndx == SHN_UNDEF) {
            view.undefined.insert(name);
            // Imports stop here because their version index refers to the versions required from
            // other libraries, not to the definitions gathered above.
            continue;
        }
        view.defined.insert(name);
        // An indirect function is a function whose code the dynamic linker picks at load time.
        int type = ELF64_ST_TYPE(symbol.st_info);
        if (type != STT_FUNC && type != STT_GNU_IFUNC)
            view.defined_not_functions.insert(name);
        if (versym) {
            // The version table runs parallel to the symbol table, one 16-bit entry per symbol.
            // The top bit marks a version that isn't the default, the other 15 are the index:
            // 0x8002 is index 2, hidden.
            auto version = At<Elf64_Half>(file, versym->sh_offset + i * sizeof(Elf64_Half));
            if (version & 0x8000)
                view.hidden_default_version = true;
            view.versions_of_defined.insert(version_names[version & 0x7FFF]);
        }
    }
    return view;
}

class Exports : public ::testing::TestWithParam<BkvLibraryFile> { };

TEST_P(Exports, ExactlyTheLibrarysFunctions)
{
    DynamicView view = Read(GetParam().path);
    EXPECT_EQ(view.defined, ExpectedNames());
    // Catches a function dropped from both the list and the library, which the comparison of the
    // two sets would pass.
    EXPECT_EQ(view.defined.size(), 132u);
    // The streamed expression is evaluated only on failure, when the set has an element, so
    // begin() is not dereferenced on an empty set.
    EXPECT_TRUE(view.defined_not_functions.empty()) << *view.defined_not_functions.begin();
}

TEST_P(Exports, AllUnderTheVersionNodeOfThePath)
{
    DynamicView view = Read(GetParam().path);
    // One expected element means that a single symbol under another node fails the comparison.
    std::set<std::string> expected = {GetParam().simd ? "BKV_SIMD_1" : "BKV_NOSIMD_1"};
    EXPECT_EQ(view.versions_of_defined, expected);
    EXPECT_FALSE(view.hidden_default_version);
}

TEST_P(Exports, NeedsOnlyTheCAndMathLibraries)
{
    DynamicView view = Read(GetParam().path);
    for (const std::string& library : view.needed) {
        // rfind with position 0 can match only at the start, so it is a prefix test that tolerates
        // any version suffix.
        bool sanitizer_runtime =
            library.rfind("libasan", 0) == 0 || library.rfind("libubsan", 0) == 0 || library.rfind("libtsan", 0) == 0;
        EXPECT_TRUE(library == "libc.so.6" || library == "libm.so.6" || (kBkvSanitized && sanitizer_runtime))
            << library;
    }
    for (const std::string& symbol : view.undefined) {
        // The prefixes cover mangled C++ names, unwinding and the exception runtime.
        // __cxa_finalize is exempt because the C library provides it and a shared object's
        // ordinary exit code calls it.
        bool cxx_runtime = symbol.rfind("_Z", 0) == 0 || symbol.rfind("_Unwind", 0) == 0 ||
            (symbol.rfind("__cxa_", 0) == 0 && symbol != "__cxa_finalize") || symbol.rfind("__gxx", 0) == 0;
        EXPECT_FALSE(cxx_runtime) << symbol;
    }
}

INSTANTIATE_TEST_SUITE_P(Bkv, Exports, ::testing::ValuesIn(kBkvLibraryFiles),
                         [](const ::testing::TestParamInfo<BkvLibraryFile>& info) {
                             // GoogleTest builds the test name from this, so each library name
                             // must be unique and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

} // namespace
