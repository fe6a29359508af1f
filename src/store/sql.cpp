#include "store/sql.hpp"

#include <sqlite3.h>

namespace store::detail {

Error MakeError(Error::Kind kind, const std::filesystem::path& file, const std::string& detail) {
    const std::string name = "the torpedo database " + file.string();
    std::string sentence;
    switch (kind) {
        case Error::Kind::CannotOpen:
            sentence = "Cannot open " + name + ": " + detail + ".";
            break;
        case Error::Kind::Corrupt:
            sentence = "Refused " + name + ": it is damaged or not torpedo's (" + detail + "); it was left as it is.";
            break;
        case Error::Kind::NewerVersion:
            sentence = "Refused " + name + ": a newer torpedo wrote it (" + detail + "); it was left as it is.";
            break;
        case Error::Kind::Busy:
            sentence = "Gave up waiting for " + name + ": another program kept it locked (" + detail + ").";
            break;
        case Error::Kind::Full:
            sentence = "The disk that holds " + name + " is full (" + detail + ").";
            break;
        case Error::Kind::Io:
            sentence = "Could not read or write " + name + " (" + detail + ").";
            break;
        case Error::Kind::Other:
            sentence = "Failed on " + name + " (" + detail + ").";
            break;
    }
    return Error(kind, file, sentence);
}

Error FromSqlite(const std::filesystem::path& file, const SQLite::Exception& e) {
    Error::Kind kind = Error::Kind::Other;
    switch (e.getErrorCode() & 0xff) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            kind = Error::Kind::Corrupt;
            break;
        case SQLITE_FULL:
            kind = Error::Kind::Full;
            break;
        case SQLITE_IOERR:
            kind = Error::Kind::Io;
            break;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            kind = Error::Kind::Busy;
            break;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
            kind = Error::Kind::CannotOpen;
            break;
        default:
            break;
    }
    return MakeError(kind, file, e.what());
}

}  // namespace store::detail
