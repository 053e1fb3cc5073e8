// Reading a patch script line by line.
#include "runner/patch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runner/paths.h"

bool patch_file_open(patch_file* f, const std::string& path, std::string* error) {
    f->shown = path_shown(path);
    f->next_number = 1;
    // Without O_NONBLOCK, opening a pipe with no writer would wait for one.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = "cannot read " + f->shown + ": " + path_cause(errno);
        return false;
    }
    // Judged on the file opened, not on the name, which may change meanwhile.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int cause = errno;
        close(fd);
        *error = "cannot read " + f->shown + ": " +
                 (S_ISDIR(info.st_mode) ? std::string("it is a folder")
                  : info.st_mode != 0   ? std::string("it is not a regular file")
                                        : path_cause(cause));
        return false;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        const int cause = errno;
        close(fd);
        *error = "cannot read " + f->shown + ": " + path_cause(cause);
        return false;
    }
    f->file.reset(file);
    return true;
}

bool patch_file_next(patch_file* f, script_line* line, std::string* error) {
    std::FILE* file = f->file.get();
    f->text.clear();
    int c = 0;
    // Only this thread reads the file: no lock per character.
    while ((c = getc_unlocked(file)) != EOF && c != '\n') f->text.push_back(static_cast<char>(c));
    if (std::ferror(file)) {
        *error = "cannot read " + f->shown + ": " + path_cause(errno);
        return false;
    }
    if (c == EOF && f->text.empty()) return false;
    // Some editors start a UTF-8 file with a byte-order mark; it is no word.
    if (f->next_number == 1 && f->text.rfind("\xEF\xBB\xBF", 0) == 0) f->text.erase(0, 3);
    *line = script_parse_line(f->next_number++, f->text);
    return true;
}

bool patch_file_rewind(patch_file* f, std::string* error) {
    if (std::fseek(f->file.get(), 0, SEEK_SET) != 0) {
        *error = "cannot read " + f->shown + ": " + path_cause(errno);
        return false;
    }
    f->next_number = 1;
    return true;
}
