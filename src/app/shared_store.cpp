#include "app/shared_store.hpp"

#include <QByteArray>
#include <QUrl>
#include <cstdlib>

#include "store/database.hpp"
#include "store/journal.hpp"
#include "store/pg/connection.hpp"

namespace app {

SharedAddressProblem CheckSharedAddress(const QString& typed) {
    const QString url = typed.trimmed();
    if (url.isEmpty()) {
        return SharedAddressProblem::Empty;
    }
    if (!store::IsSharedLocation(url.toStdString())) {
        return SharedAddressProblem::NotPostgres;
    }
    // A password in the user's part (user:secret@) or as a parameter.
    const qsizetype scheme = url.indexOf(QStringLiteral("://")) + 3;
    const qsizetype slash = url.indexOf(QLatin1Char('/'), scheme);
    const QString authority = url.mid(scheme, slash < 0 ? -1 : slash - scheme);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const bool inUser = at >= 0 && authority.left(at).contains(QLatin1Char(':'));
    const qsizetype query = url.indexOf(QLatin1Char('?'));
    bool inQuery = false;
    if (query >= 0) {
        for (const QString& pair : url.mid(query + 1).split(QLatin1Char('&'))) {
            const QString name = QUrl::fromPercentEncoding(pair.section(QLatin1Char('='), 0, 0).toUtf8());
            inQuery = inQuery || name == QStringLiteral("password");
        }
    }
    return inUser || inQuery ? SharedAddressProblem::HasPassword : SharedAddressProblem::None;
}

QString SharedStoreKeyringKey(const QString& url) { return QStringLiteral("store ") + url.trimmed(); }

std::string WithPassword(const QString& url, const QString& password) {
    const QString base = url.trimmed();
    if (password.isEmpty()) {
        return base.toStdString();
    }
    const QChar joint = base.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    return (base + joint + QStringLiteral("password=")).toStdString() +
           password.toUtf8().toPercentEncoding().toStdString();
}

WindowStore ChooseWindowStore(const Settings& settings, const Keyring& keyring) {
    WindowStore chosen;
    if (const char* env = std::getenv("TORPEDO_STORE"); env != nullptr && *env != '\0') {
        chosen.location = store::DefaultLocation();
        chosen.fromEnvironment = true;
        if (store::IsSharedLocation(chosen.location)) {
            chosen.shown = QString::fromStdString(store::pg::ScrubbedUrl(chosen.location.string()));
        } else {
            chosen.shown = QString::fromStdString(chosen.location.string());
        }
        return chosen;
    }
    const std::optional<QString> url = settings.SharedStore();
    if (!url || CheckSharedAddress(*url) != SharedAddressProblem::None) {
        chosen.location = store::DefaultPath();
        return chosen;
    }
    chosen.shown = *url;
    QString password;
    const KeyringResult read = keyring.Read(SharedStoreKeyringKey(*url));
    if (read.status == KeyringResult::Status::Found) {
        password = read.password;
    } else if (read.status == KeyringResult::Status::Unavailable) {
        chosen.keyringProblem = read;
    }
    chosen.location = WithPassword(*url, password);
    return chosen;
}

StoreProbe ProbeStore(const std::string& location) {
    try {
        store::Database db(location);
        const int version = db.SchemaVersion();
        const std::size_t batches = store::Journal(db).Batches().size();
        return {true, SharedStoreFoundText(QString::fromStdString(db.Path().string()), version, batches)};
    } catch (const store::Error& e) {
        return {false, SharedStoreFailedText(e.kind(), QString::fromUtf8(e.what()))};
    }
}

}  // namespace app
