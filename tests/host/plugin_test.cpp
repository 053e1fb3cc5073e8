// Loading a module file: the test plugin, built as a library of its own.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/host/probe.h"

namespace {

// The names a 64-bit ELF shared library defines in its dynamic symbol table.
std::vector<std::string> defined_dynamic_symbols(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    if (bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
        bytes[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << path << " is not a 64-bit ELF file";
        return names;
    }
    auto within = [&](uint64_t offset, uint64_t size) {
        return offset <= bytes.size() && size <= bytes.size() - offset;
    };
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (!within(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr))) {
        ADD_FAILURE() << "section table out of the file";
        return names;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), bytes.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        if (!within(section.sh_offset, section.sh_size) ||
            !within(strings.sh_offset, strings.sh_size)) {
            ADD_FAILURE() << "symbol table out of the file";
            return names;
        }
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, bytes.data() + section.sh_offset + at, sizeof sym);
            if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0 || sym.st_name >= strings.sh_size) {
                continue;
            }
            const char* name = bytes.data() + strings.sh_offset + sym.st_name;
            names.emplace_back(name, strnlen(name, strings.sh_size - sym.st_name));
        }
    }
    return names;
}

class plugin_test : public host_fixture {};

TEST_F(plugin_test, ext_main_is_the_plugins_only_export) {
    EXPECT_EQ(defined_dynamic_symbols(HOST_TEST_PLUGIN_FILE), std::vector<std::string>{"ext_main"});
}

TEST_F(plugin_test, loading_by_file_name_calls_ext_main_once) {
    std::string error;
    ASSERT_TRUE(host_load_module(HOST_TEST_PLUGIN_FILE, &error)) << error;
    ASSERT_TRUE(host_load_module(HOST_TEST_PLUGIN_FILE, &error)) << error;
    ASSERT_NE(host_find_class("test.plugin"), nullptr);
    object* x = host_new_object("test.plugin", {}, &error);
    ASSERT_NE(x, nullptr) << error;
    std::vector<atom> calls;
    ASSERT_TRUE(host_attr_get(x, "entry_calls", &calls));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(atom_getlong(&calls[0]), 1);
}

TEST_F(plugin_test, files_that_are_no_module_are_refused) {
    std::string error;
    EXPECT_FALSE(host_load_module("/nonexistent/module.so", &error));
    EXPECT_NE(error.find("/nonexistent/module.so"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(host_load_module(HOST_LIBRARY_FILE, &error)) << "a library without ext_main";
    EXPECT_EQ(error, std::string(HOST_LIBRARY_FILE) + " has no ext_main");
}

}  // namespace
