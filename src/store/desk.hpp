#pragma once

#include <cstdint>
#include <string>

// The desk a program runs on, as the store names it in its runs' leases
// and its history rows.
namespace store {

// This machine's host name ("localhost" when it has none).
std::string HostName();
// The OS user the program runs as (its name, else $USER, else its uid).
std::string OsUserName();
std::int64_t ProcessId();

// Whether `pid` on `host` is known to be gone: `host` is this machine and
// no process has that id. A process of another host is never known gone.
bool ProcessGoneHere(const std::string& host, std::int64_t pid);

// "user@host": the desk a history row was kept on.
std::string DeskName();

}  // namespace store
