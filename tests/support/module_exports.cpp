/*
 * Loads a whole module file into memory and walks its headers by hand, so a module for either
 * platform can be inspected without being loaded. The first bytes choose the ELF or the PE walker,
 * and both collect names into one set through the checked reads of file_bytes. A walker that
 * returns false has set the error, and the names it had gathered by then are dropped.
 */
#include "tests/support/module_exports.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// The file's bytes with bounds-checked reads of little-endian records; every
// reader answers false rather than read past the end.
struct file_bytes {
    std::vector<char> data;

    bool fits(uint64_t offset, uint64_t size) const {
        // Subtracting after the first test avoids the overflow that offset + size could have. In
        // 100 bytes, offset 90 fits size 10 but not 11.
        return offset <= data.size() && size <= data.size() - offset;
    }
    template <class T>
    bool read(uint64_t offset, T* value) const {
        if (!fits(offset, sizeof(T))) return false;
        // Records may lie at unaligned offsets, so the bytes are copied rather than read through a
        // cast pointer.
        std::memcpy(value, data.data() + offset, sizeof(T));
        return true;
    }
    // A NUL-terminated name at offset, at most up to limit.
    bool name(uint64_t offset, uint64_t limit, std::string* out) const {
        if (limit > data.size()) limit = data.size();
        if (offset >= limit) return false;
        // A name with no NUL before the limit ends at the limit.
        const char* text = data.data() + offset;
        *out = std::string(text, strnlen(text, limit - offset));
        return true;
    }
};

// ELF64 layouts, little-endian, only the fields used here.
constexpr uint16_t elf_dynsym = 11;
constexpr uint16_t elf_undefined_section = 0;
constexpr unsigned elf_bind_global = 1, elf_bind_weak = 2;

bool elf_exports(const file_bytes& f, std::set<std::string>* names, std::string* error) {
    uint8_t elf_class = 0;
    uint64_t section_table = 0;
    uint16_t section_size = 0, section_count = 0;
    // Byte 4 is the class, where 2 means 64-bit. Checking here that the whole section table fits
    // is what lets section_at ignore the results of its reads.
    if (!f.read(4, &elf_class) || elf_class != 2 || !f.read(0x28, &section_table) ||
        !f.read(0x3A, &section_size) || !f.read(0x3C, &section_count) || section_size != 64 ||
        !f.fits(section_table, uint64_t{section_count} * section_size)) {
        *error = "not a 64-bit ELF file with section headers";
        return false;
    }
    struct section { uint32_t type, link; uint64_t offset, size, entry_size; };
    // The index must be below section_count; callers check it first.
    auto section_at = [&](uint32_t index) {
        const uint64_t at = section_table + uint64_t{index} * section_size;
        section s{};
        f.read(at + 4, &s.type);
        f.read(at + 24, &s.offset);
        f.read(at + 32, &s.size);
        f.read(at + 40, &s.link);
        f.read(at + 56, &s.entry_size);
        return s;
    };
    for (uint32_t i = 0; i < section_count; ++i) {
        const section symbols = section_at(i);
        if (symbols.type != elf_dynsym) continue;
        // The link field is the index of the string table that holds these symbols' names, and a
        // 64-bit symbol entry takes 24 bytes.
        if (symbols.link >= section_count || symbols.entry_size != 24 ||
            !f.fits(symbols.offset, symbols.size)) {
            *error = "malformed dynamic symbol table";
            return false;
        }
        const section strings = section_at(symbols.link);
        if (!f.fits(strings.offset, strings.size)) {
            *error = "malformed dynamic string table";
            return false;
        }
        // Entry 0 is the reserved null symbol.
        for (uint64_t k = 1; k < symbols.size / 24; ++k) {
            const uint64_t at = symbols.offset + k * 24;
            uint32_t name_offset = 0;
            uint8_t info = 0;
            uint16_t section_index = 0;
            f.read(at, &name_offset);
            f.read(at + 4, &info);
            f.read(at + 6, &section_index);
            // The high four bits hold the binding and the low four the type: 0x12 is a global
            // function.
            const unsigned bind = info >> 4;
            // Undefined symbols are imports, and local ones are not visible to other modules.
            if (section_index == elf_undefined_section ||
                (bind != elf_bind_global && bind != elf_bind_weak))
                continue;
            std::string name;
            if (name_offset >= strings.size ||
                !f.name(strings.offset + name_offset, strings.offset + strings.size, &name)) {
                *error = "symbol name outside the string table";
                return false;
            }
            names->insert(name);
        }
    }
    // A file with no dynamic symbol table also ends here, with no names and no error.
    return true;
}

// PE32+ layouts, only the fields used here.
bool pe_exports(const file_bytes& f, std::set<std::string>* names, std::string* error) {
    uint32_t header = 0, signature = 0;
    uint16_t section_count = 0, optional_size = 0, magic = 0;
    // The word at 0x3C locates the signature "PE" and two zero bytes. The 20-byte file header
    // follows it, so the optional header starts at +24; it needs 120 bytes to reach the end of its
    // first data directory, the exports.
    if (!f.read(0x3C, &header) || !f.read(header, &signature) || signature != 0x00004550 ||
        !f.read(header + 6, &section_count) || !f.read(header + 20, &optional_size) ||
        !f.read(header + 24, &magic) || magic != 0x20B || optional_size < 120) {
        *error = "not a 64-bit Windows PE file";
        return false;
    }
    const uint64_t optional = uint64_t{header} + 24;
    uint32_t export_rva = 0, export_size = 0;
    f.read(optional + 112, &export_rva);
    f.read(optional + 116, &export_size);
    if (export_rva == 0) return true;  // exports nothing

    const uint64_t sections = optional + optional_size;
    // The file offset of an address inside the image, or 0 outside every section.
    auto file_offset = [&](uint32_t rva) -> uint64_t {
        for (uint16_t i = 0; i < section_count; ++i) {
            const uint64_t at = sections + uint64_t{i} * 40;
            uint32_t virtual_size = 0, address = 0, raw_size = 0, raw_offset = 0;
            if (!f.read(at + 8, &virtual_size) || !f.read(at + 12, &address) ||
                !f.read(at + 16, &raw_size) || !f.read(at + 20, &raw_offset))
                return 0;
            // Beyond the raw size there are no bytes in the file, and beyond the virtual size
            // there is only padding, so the smaller one bounds the section.
            const uint32_t extent = virtual_size > raw_size ? raw_size : virtual_size;
            // With a section at address 0x2000 stored at 0x600, address 0x2010 maps to 0x610.
            if (rva >= address && rva - address < extent) return uint64_t{raw_offset} + (rva - address);
        }
        return 0;
    };
    const uint64_t directory = file_offset(export_rva);
    uint32_t name_count = 0, name_table_rva = 0;
    if (directory == 0 || !f.read(directory + 24, &name_count) ||
        !f.read(directory + 32, &name_table_rva)) {
        *error = "malformed export directory";
        return false;
    }
    // With no names the table address is not looked up, so it need not be valid.
    const uint64_t name_table = name_count ? file_offset(name_table_rva) : 0;
    if (name_count && (name_table == 0 || !f.fits(name_table, uint64_t{name_count} * 4))) {
        *error = "export name table outside the file";
        return false;
    }
    // The table lists names only, so a function exported by ordinal alone does not appear.
    for (uint32_t k = 0; k < name_count; ++k) {
        uint32_t name_rva = 0;
        f.read(name_table + uint64_t{k} * 4, &name_rva);
        const uint64_t at = file_offset(name_rva);
        std::string name;
        // Offset 0 can stand for failure because the file's own header lies there, never a name.
        if (at == 0 || !f.name(at, f.data.size(), &name)) {
            *error = "export name outside the file";
            return false;
        }
        names->insert(name);
    }
    return true;
}

}  // namespace

std::set<std::string> module_exports(const std::string& path, std::string* error) {
    // Binary mode keeps Windows from translating line ends, which would shift every offset.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return {};
    }
    file_bytes f{std::vector<char>{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()}};
    std::set<std::string> names;
    bool ok = false;
    // The size test comes first so that memcmp stays inside the data. The literal is split because
    // the E would otherwise be read as part of the hex escape.
    if (f.fits(0, 4) && std::memcmp(f.data.data(), "\x7f" "ELF", 4) == 0) {
        ok = elf_exports(f, &names, error);
    } else if (f.fits(0, 2) && std::memcmp(f.data.data(), "MZ", 2) == 0) {
        ok = pe_exports(f, &names, error);
    } else {
        *error = path + " is neither an ELF nor a PE file";
    }
    return ok ? names : std::set<std::string>{};
}
