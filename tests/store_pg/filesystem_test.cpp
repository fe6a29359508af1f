// Which file systems the SQLite file is refused on.
#include "store/filesystem.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "store/database.hpp"
#include "support/temporary_dir.hpp"

namespace {

TEST(NetworkFileSystem, NamesTheNetworkOnesByStatfsType) {
    struct Case {
        std::int64_t type;
        std::optional<std::string_view> expected;
    };
    const Case cases[] = {
        {0x6969, "nfs"},
        {0x517B, "smb"},
        {0xFE534D42, "smb2"},
        {0xFF534D42, "cifs"},
        {static_cast<std::int32_t>(0xFF534D42), "cifs"},  // as a signed 32-bit f_type gives it
        {static_cast<std::int32_t>(0xFE534D42), "smb2"},
        {0x00C36400, "ceph"},
        {0x01021997, "9p"},
        {0xEF53, std::nullopt},      // ext2/3/4
        {0x58465342, std::nullopt},  // xfs
        {0x9123683E, std::nullopt},  // btrfs
        {0x01021994, std::nullopt},  // tmpfs
        {0x794C7630, std::nullopt},  // overlayfs
        {0x65735546, std::nullopt},  // fuse: local ones too
        {0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store::NetworkFileSystemNamed(c.type), c.expected) << std::hex << c.type;
    }
}

TEST(NetworkFileSystem, ALocalFolderIsNoneAndItsDatabaseOpens) {
    testsupport::TemporaryDir dir;
    EXPECT_EQ(store::NetworkFileSystemOf(dir.path()), std::nullopt);
    EXPECT_NO_THROW(store::Database(dir.path() / "torpedo.sqlite"));
    EXPECT_NO_THROW(store::RefuseNetworkFolder(dir.path() / "torpedo.sqlite", dir.path()));
}

}  // namespace
