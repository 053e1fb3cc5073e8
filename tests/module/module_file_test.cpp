// The built module file orvix~.so, loaded by file name as the host loads any
// module: ext_main is its only export, and the class it registers works.
// This program does not link the module's entry itself into the host.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/embed.h"

namespace {

// Names of the symbols a shared object defines in its dynamic symbol table,
// that is, what it exports. Empty with *error set for a file it cannot read.
std::set<std::string> exported_names(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>()};
    auto fits = [&](uint64_t offset, uint64_t size) {
        return offset <= file.size() && size <= file.size() - offset;
    };
    Elf64_Ehdr header;
    if (!fits(0, sizeof header)) {
        *error = "cannot read an ELF header from " + path;
        return {};
    }
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) ||
        !fits(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr))) {
        *error = "not a 64-bit ELF file with section headers";
        return {};
    }
    auto section = [&](uint32_t index) {
        Elf64_Shdr s;
        std::memcpy(&s, file.data() + header.e_shoff + uint64_t{index} * sizeof s, sizeof s);
        return s;
    };

    std::set<std::string> names;
    for (uint32_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) continue;
        if (symbols.sh_link >= header.e_shnum || symbols.sh_entsize != sizeof(Elf64_Sym) ||
            !fits(symbols.sh_offset, symbols.sh_size)) {
            *error = "malformed dynamic symbol table";
            return {};
        }
        const Elf64_Shdr strings = section(symbols.sh_link);
        if (!fits(strings.sh_offset, strings.sh_size)) {
            *error = "malformed dynamic string table";
            return {};
        }
        const char* text = file.data() + strings.sh_offset;
        for (uint64_t k = 1; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym s;
            std::memcpy(&s, file.data() + symbols.sh_offset + k * sizeof s, sizeof s);
            const unsigned bind = ELF64_ST_BIND(s.st_info);
            if (s.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            if (s.st_name >= strings.sh_size) {
                *error = "symbol name outside the string table";
                return {};
            }
            names.insert(std::string(text + s.st_name, strnlen(text + s.st_name,
                                                               strings.sh_size - s.st_name)));
        }
    }
    return names;
}

class module_file_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { host_init(); }
    static void TearDownTestSuite() { host_quit(); }
};

TEST_F(module_file_test, ExtMainIsTheOnlyExport) {
    std::string error;
    const std::set<std::string> names = exported_names(ORVIX_MODULE_FILE, &error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(names, std::set<std::string>{"ext_main"});
}

TEST_F(module_file_test, LoadedModuleRegistersAWorkingClass) {
    std::string error;
    ASSERT_TRUE(host_load_module(ORVIX_MODULE_FILE, &error)) << error;
    ASSERT_NE(host_find_class("orvix~"), nullptr);

    object* x = host_new_object("orvix~", {}, &error);
    ASSERT_NE(x, nullptr) << error;
    EXPECT_EQ(host_signal_inlet_count(x), 2);
    EXPECT_EQ(host_signal_outlet_count(x), 1);
    std::string text;
    EXPECT_TRUE(host_assist(x, ASSIST_OUTLET, 0, &text));
    EXPECT_EQ(text, "(signal) Output");
    host_free_object(x);
}

}  // namespace
