#include "store/filesystem.hpp"

#include <sys/vfs.h>

#include <array>
#include <string>
#include <utility>

#include "store/sql.hpp"

namespace store {

std::optional<std::string_view> NetworkFileSystemNamed(std::int64_t fsType) {
    // The magic numbers of <linux/magic.h> and of the file systems' own sources.
    static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 10> kNetwork = {{
        {0x6969, "nfs"},
        {0x517B, "smb"},
        {0xFE534D42, "smb2"},
        {0xFF534D42, "cifs"},
        {0x00C36400, "ceph"},
        {0x5346414F, "afs"},
        {0x73757245, "coda"},
        {0x01021997, "9p"},
        {0x0BD00BD0, "lustre"},
        {0x47504653, "gpfs"},
    }};
    // f_type is a signed word: a magic with its top bit set may come sign-extended.
    const auto magic = static_cast<std::uint32_t>(fsType);
    for (const auto& [known, name] : kNetwork) {
        if (known == magic) {
            return name;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> NetworkFileSystemOf(const std::filesystem::path& folder) {
    struct statfs st {};
    if (::statfs(folder.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return NetworkFileSystemNamed(static_cast<std::int64_t>(st.f_type));
}

void RefuseNetworkFolder(const std::filesystem::path& file, const std::filesystem::path& folder) {
    if (const std::optional<std::string_view> network = NetworkFileSystemOf(folder)) {
        throw detail::MakeError(Error::Kind::CannotOpen, file,
                                folder.string() + " is on a network file system (" + std::string(*network) +
                                    "); SQLite cannot share a file there safely: use a shared PostgreSQL "
                                    "database (--store postgresql://...)");
    }
}

}  // namespace store
