// File names as the runner shows and compares them.
#pragma once

#include <string>

// The absolute form of path, for messages: the file the runner means, whatever
// the current folder.
std::string path_shown(const std::string& path);

// True when writing a and reading b would touch the same file, whether either
// exists yet: both are resolved through the links and folders they will go
// through.
bool path_same_file(const std::string& a, const std::string& b);

// Why opening a file failed, in plain words ("no such file"), from errno.
std::string path_cause(int error_number);

// Why path cannot be opened for reading, in plain words; empty when it can
// (then what is in it is at fault).
std::string path_read_cause(const std::string& path);
// Why a file cannot be created at path, as far as the folders tell; empty
// when nothing there is in the way.
std::string path_write_cause(const std::string& path);
