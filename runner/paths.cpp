// File names as the runner shows and compares them.
#include "runner/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The path through every link that exists, also one at the last component
// whose target does not exist yet: writing there creates that target.
fs::path resolved(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec).lexically_normal();
    if (ec) return fs::path(path).lexically_normal();
    // Bounded as the system bounds link chains.
    for (int hops = 0; hops < 40; ++hops) {
        const fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
        if (ec) break;
        p = parent / p.filename();
        if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec) break;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : parent / target;
    }
    return p.lexically_normal();
}

}  // namespace

std::string path_shown(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

bool path_same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    // Hard links and bind mounts: one file under two names.
    if (fs::equivalent(a, b, ec) && !ec) return true;
    return resolved(a) == resolved(b);
}

std::string path_cause(int error_number) {
    switch (error_number) {
    case ENOENT: return "no such file";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "it is a folder";
    case ENOTDIR: return "a part of the path is not a folder";
    case ELOOP: return "too many levels of links";
    case ENAMETOOLONG: return "the name is too long";
    case ENOSPC: return "no space left on the device";
    case EFBIG: return "the file system refused more data (file too large)";
    case EDQUOT: return "the disk quota is used up";
    case EROFS: return "the file system is read-only";
    case EMFILE:
    case ENFILE: return "too many open files";
    default: return std::strerror(error_number);
    }
}

std::string path_read_cause(const std::string& path) {
    // Non-blocking, so that a pipe without a writer answers at once.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return path_cause(errno);
    close(fd);
    std::error_code ec;
    if (fs::is_directory(path, ec)) return path_cause(EISDIR);
    return {};
}

std::string path_write_cause(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return path_cause(EISDIR);
    const fs::path folder = fs::absolute(path, ec).parent_path();
    if (ec) return {};
    if (!fs::exists(folder, ec)) return "no such folder";
    if (!fs::is_directory(folder, ec)) return "a part of the path is not a folder";
    if (access(folder.c_str(), W_OK) != 0) return path_cause(errno);
    if (fs::exists(path, ec) && access(path.c_str(), W_OK) != 0) return path_cause(errno);
    return {};
}
