#include "app/settings.hpp"

#include <QSettings>
#include <QStandardPaths>
#include <stdexcept>

#include "batch/zones.hpp"

namespace app {

namespace {

// The file's keys, one per setting.
const QString kGatewayKey = QStringLiteral("gateway/address");
const QString kUserNameKey = QStringLiteral("account/user");
const QString kRememberKey = QStringLiteral("account/remember");
const QString kAccountGatewayKey = QStringLiteral("account/gateway");
const QString kGatewayZoneKey = QStringLiteral("gateway/timezone");
const QString kSharedStoreKey = QStringLiteral("store/shared");
const QString kWindowHoursKey = QStringLiteral("batch/window_hours");
const QString kWindowDaysKey = QStringLiteral("batch/window_days");
const QString kWindowHolidaysKey = QStringLiteral("batch/window_holidays");

}  // namespace

// Qt's own user-scope INI file would be torpedo.ini; the name is made here.
Settings::Settings()
    : Settings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/torpedo/torpedo.conf")) {}

Settings::Settings(const QString& filePath) : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

Settings::~Settings() = default;
Settings::Settings(Settings&&) noexcept = default;
Settings& Settings::operator=(Settings&&) noexcept = default;

QString Settings::FilePath() const { return settings_->fileName(); }

std::optional<QString> Settings::Gateway() const {
    const QString address = settings_->value(kGatewayKey).toString().trimmed();
    if (address.isEmpty()) {
        return std::nullopt;
    }
    return address;
}

void Settings::SetGateway(const std::optional<QString>& address) {
    if (address && !address->trimmed().isEmpty()) {
        settings_->setValue(kGatewayKey, address->trimmed());
    } else {
        settings_->remove(kGatewayKey);
    }
}

std::optional<QString> Settings::SharedStore() const {
    const QString url = settings_->value(kSharedStoreKey).toString().trimmed();
    return url.isEmpty() ? std::nullopt : std::optional(url);
}

void Settings::SetSharedStore(const std::optional<QString>& url) {
    if (url && !url->trimmed().isEmpty()) {
        settings_->setValue(kSharedStoreKey, url->trimmed());
    } else {
        settings_->remove(kSharedStoreKey);
    }
}

QString Settings::UserName() const { return settings_->value(kUserNameKey).toString(); }

void Settings::SetUserName(const QString& name) { settings_->setValue(kUserNameKey, name); }

QString Settings::AccountGateway() const { return settings_->value(kAccountGatewayKey).toString(); }

void Settings::SetAccountGateway(const QString& address) {
    if (address.isEmpty()) {
        settings_->remove(kAccountGatewayKey);
    } else {
        settings_->setValue(kAccountGatewayKey, address);
    }
}

bool Settings::RememberAccount() const {
    // QVariant would take any other word as true; a hand-edited file must
    // not turn remembering on by accident.
    const QString value = settings_->value(kRememberKey).toString().trimmed().toLower();
    if (value == u"true" || value == u"1") {
        return true;
    }
    if (value == u"false" || value == u"0") {
        return false;
    }
    return kDefaultRememberAccount;
}

void Settings::SetRememberAccount(bool remember) { settings_->setValue(kRememberKey, remember); }

std::string Settings::GatewayTimeZone() const {
    const std::string zone = settings_->value(kGatewayZoneKey).toString().trimmed().toStdString();
    return !zone.empty() && batch::TimeZone::Find(zone) ? zone : std::string(batch::kDefaultGatewayZone);
}

void Settings::SetGatewayTimeZone(const std::string& zone) {
    settings_->setValue(kGatewayZoneKey, QString::fromStdString(zone));
}

batch::SendingWindow Settings::DefaultSendingWindow() const {
    batch::SendingWindow window = batch::PresetWindow(kDefaultSendingWindow);
    const auto read = [&](const QString& key, auto parse, auto& into) {
        const QString value = settings_->value(key).toString().trimmed();
        if (value.isEmpty()) {
            return;
        }
        try {
            into = parse(value.toStdString());
        } catch (const std::invalid_argument&) {
            // a hand-edited value that does not read: the default's
        }
    };
    read(kWindowHoursKey, batch::ParseHours, window.hours);
    read(kWindowDaysKey, batch::ParseDays, window.days);
    read(kWindowHolidaysKey, batch::ParseHolidays, window.holidays);
    return window;
}

void Settings::SetDefaultSendingWindow(const batch::SendingWindow& window) {
    settings_->setValue(kWindowHoursKey, QString::fromStdString(batch::FormatHours(window.hours)));
    settings_->setValue(kWindowDaysKey, QString::fromStdString(batch::FormatDays(window.days)));
    settings_->setValue(kWindowHolidaysKey, QString::fromStdString(batch::FormatHolidays(window.holidays)));
}

bool Settings::Sync() {
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

}  // namespace app
