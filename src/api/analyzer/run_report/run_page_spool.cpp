// The report's scratch file for what the test cards need of their calls.
#include "api/analyzer/run_report/run_page.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlorin::run_page {
namespace {

constexpr std::size_t PIECE = 64 * 1024;

std::string system_error(std::string_view action, const std::filesystem::path& dir) {
    return fmt::format("cannot {} a scratch file in {}: {}", action, dir.string(), std::strerror(errno));
}

// An unnamed file in `dir`: O_TMPFILE where the file system has it, else a named one removed at
// once. Either way no name is left behind, also when the process is killed.
files::Fd unnamed_file(const std::filesystem::path& dir) {
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) return files::Fd(fd);
#endif
    std::string name = (dir / ".vxl-report-spool-XXXXXX").string();
    const int named = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (named < 0) throw FileError(system_error("create", dir));
    files::Fd owned(named);
    if (::unlink(name.c_str()) != 0) throw FileError(system_error("remove", dir));
    return owned;
}

}  // namespace

CallSpool::CallSpool(std::filesystem::path dir) : dir_(std::move(dir)) {}

void CallSpool::open() {
    // Beside the page: that file system takes the page anyway, and the temporary directory may
    // be held in memory (tmpfs), which is what the spool is for to spare.
    try {
        files::make_directories(dir_);
        fd_ = unnamed_file(dir_);
        return;
    } catch (const FileError&) {
        std::error_code ec;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        if (ec) throw;
        fd_ = unnamed_file(temp);
    }
}

void CallSpool::flush() {
    if (const int error = files::write_all(fd_.get(), pending_)) {
        errno = error;
        throw FileError(system_error("write", dir_));
    }
    pending_.clear();
}

void CallSpool::append(std::string_view bytes, std::vector<SpoolExtent>& extents) {
    if (bytes.empty()) return;
    if (!fd_.open()) open();
    if (!extents.empty() && extents.back().offset + extents.back().size == size_) {
        extents.back().size += bytes.size();
    } else {
        extents.push_back({size_, bytes.size()});
    }
    size_ += bytes.size();
    pending_ += bytes;
    if (pending_.size() >= PIECE) flush();
}

void CallSpool::copy(const std::vector<SpoolExtent>& extents, const PageSink& out) {
    if (extents.empty()) return;
    flush();
    buffer_.resize(PIECE);
    for (const SpoolExtent& extent : extents) {
        for (std::uint64_t done = 0; done < extent.size;) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, extent.size - done));
            const ssize_t n = ::pread(fd_.get(), buffer_.data(), want, static_cast<off_t>(extent.offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw FileError(system_error("read", dir_));
            if (n == 0) throw FileError(fmt::format("the scratch file in {} ended early", dir_.string()));
            out(std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
            done += static_cast<std::uint64_t>(n);
        }
    }
}

}  // namespace vexlorin::run_page
