// A patch script read one line at a time, so that the runner's memory does
// not grow with the script's length. Only a regular file is a script: a
// device or a pipe could be read forever.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "runner/script.h"

struct patch_file_close {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct patch_file {
    std::unique_ptr<std::FILE, patch_file_close> file;
    std::string shown;      // the resolved path, for messages
    std::string text;       // the line being read; reused
    int32_t next_number;
};

// False with *error set ("cannot read /abs/x.patch: no such file").
bool patch_file_open(patch_file* f, const std::string& path, std::string* error);
// The next line split into words. False at the end, or with *error set when
// the file cannot be read on.
bool patch_file_next(patch_file* f, script_line* line, std::string* error);
// Back to line 1.
bool patch_file_rewind(patch_file* f, std::string* error);
