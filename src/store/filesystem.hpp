#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace store {

// The network file system a statfs f_type stands for ("nfs", "smb",
// "smb2", "cifs", "ceph", "afs", "coda", "9p", "lustre", "gpfs"); nothing for
// a local one or one this list does not know. SQLite's locking needs every
// process on one host (its -shm file is shared memory), which these cannot
// give across machines. FUSE is left out: it serves local file systems too
// (sshfs and ntfs-3g share its one f_type).
std::optional<std::string_view> NetworkFileSystemNamed(std::int64_t fsType);

// The network file system `folder` is on, by statfs; nothing when it is
// local or when statfs fails (the opening then meets the real error).
std::optional<std::string_view> NetworkFileSystemOf(const std::filesystem::path& folder);

// Throws Error (CannotOpen) about `file` when `folder` is on a network file
// system, pointing to the shared PostgreSQL database.
void RefuseNetworkFolder(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace store
