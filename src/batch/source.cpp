#include "batch/source.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace batch {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunk = 64 << 10;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

EVP_MD_CTX* NewSha() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        throw std::runtime_error("SHA-256 is not available");
    }
    return ctx;
}

void Update(void* sha, const char* data, std::size_t size) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(sha), data, size) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
}

Sha256 Final(void* sha) {
    Sha256 digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(sha), digest.data(), &size) != 1 || size != digest.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return digest;
}

class NotAFileErrors : public std::error_category {
public:
    const char* name() const noexcept override { return "batch-file"; }
    std::string message(int value) const override {
        switch (static_cast<NotAFile>(value)) {
            case NotAFile::Fifo:
                return "a named pipe (FIFO), not a regular file";
            case NotAFile::Device:
                return "a device, not a regular file";
            case NotAFile::Socket:
                return "a socket, not a regular file";
            case NotAFile::Other:
                break;
        }
        return "not a regular file";
    }
};

std::error_code KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    const NotAFile kind = S_ISFIFO(mode)                   ? NotAFile::Fifo
                          : S_ISCHR(mode) || S_ISBLK(mode) ? NotAFile::Device
                          : S_ISSOCK(mode)                 ? NotAFile::Socket
                                                           : NotAFile::Other;
    return {static_cast<int>(kind), NotAFileCategory()};
}

}  // namespace

const std::error_category& NotAFileCategory() {
    static const NotAFileErrors category;
    return category;
}

BatchFile::BatchFile(const fs::path& path) : path_(path) {
    const auto refuse = [&](std::error_code code) {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        throw fs::filesystem_error("cannot read", path, code);
    };
    // The type is looked at before opening, as opening a device may act on
    // it; the open does not wait for a FIFO put there since, and the type of
    // what was opened is what counts.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        refuse(KindOf(st.st_mode));
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) {
        refuse(std::error_code(errno, std::generic_category()));
    }
    if (::fstat(fd_, &opened_) != 0) {
        refuse(std::error_code(errno, std::generic_category()));
    }
    if (!S_ISREG(opened_.st_mode)) {
        refuse(KindOf(opened_.st_mode));
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        refuse(std::error_code(errno, std::generic_category()));
    }
}

BatchFile::~BatchFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

BatchFile::BatchFile(BatchFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), opened_(other.opened_) {}

void BatchFile::CheckUnchanged() const {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read " + path_.string());
    }
    if (!SameFile(now, opened_)) {
        throw FileChangedError(path_);
    }
}

FilePass::FilePass(const BatchFile& file) : file_(file), buffer_(kChunk), sha_(NewSha()), stream_(this) {
    stream_.exceptions(std::ios::badbit);
}

FilePass::~FilePass() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(sha_)); }

FilePass::int_type FilePass::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    file_.CheckUnchanged();
    ssize_t got = 0;
    do {
        got = ::pread(file_.fd_, buffer_.data(), buffer_.size(), offset_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read " + file_.path_.string());
    }
    if (got == 0) {
        return traits_type::eof();
    }
    offset_ += got;
    const auto size = static_cast<std::size_t>(got);
    Update(sha_, buffer_.data(), size);
    if (ascii_) {
        for (std::size_t i = 0; i < size; ++i) {
            if (static_cast<unsigned char>(buffer_[i]) >= 0x80) {
                ascii_ = false;
                break;
            }
        }
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + size);
    return traits_type::to_int_type(buffer_[0]);
}

Sha256 FilePass::Digest() { return Final(sha_); }

std::string Hex(const Sha256& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : digest) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

Sha256 Sha256Of(std::string_view bytes) {
    EVP_MD_CTX* ctx = NewSha();
    try {
        Update(ctx, bytes.data(), bytes.size());
        const Sha256 digest = Final(ctx);
        EVP_MD_CTX_free(ctx);
        return digest;
    } catch (...) {
        EVP_MD_CTX_free(ctx);
        throw;
    }
}

}  // namespace batch
