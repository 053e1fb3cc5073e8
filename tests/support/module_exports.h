// The names a module file exports, read from the file itself: the dynamic
// symbol table of a 64-bit ELF shared object, or the export directory of a
// 64-bit Windows DLL.
#pragma once

#include <set>
#include <string>

// Empty with *error set for a file it cannot read or make sense of.
std::set<std::string> module_exports(const std::string& path, std::string* error);
