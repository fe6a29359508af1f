#include "app/settings.hpp"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <stdexcept>

#include "batch/moment.hpp"
#include "batch/options.hpp"
#include "batch/zones.hpp"
#include "gateway/answers.hpp"
#include "gateway/windows1252.hpp"
#include "store/repeats.hpp"

namespace app {

namespace {

// The file's keys, one per setting.
const QString kGatewayKey = QStringLiteral("gateway/address");
const QString kUserNameKey = QStringLiteral("account/user");
const QString kRememberKey = QStringLiteral("account/remember");
const QString kAccountGatewayKey = QStringLiteral("account/gateway");
const QString kGatewayZoneKey = QStringLiteral("gateway/timezone");
const QString kHorizonKey = QStringLiteral("batch/horizon_days");
const QString kSharedStoreKey = QStringLiteral("store/shared");
const QString kWindowHoursKey = QStringLiteral("batch/window_hours");
const QString kWindowDaysKey = QStringLiteral("batch/window_days");
const QString kWindowHolidaysKey = QStringLiteral("batch/window_holidays");
const QString kParallelKey = QStringLiteral("batch/parallel");
const QString kRateKey = QStringLiteral("batch/rate");
const QString kFinalStatesKey = QStringLiteral("followup/final_states");
const QString kRepeatAfterKey = QStringLiteral("batch/repeat_after_hours");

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

std::chrono::milliseconds Settings::RepeatAfter() const {
    bool ok = false;
    const double hours = settings_->value(kRepeatAfterKey).toString().trimmed().toDouble(&ok);
    if (!ok || !(hours > 0) || hours > 365 * 24) {
        return store::kDefaultRepeatWindow;
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(hours * 3600 * 1000 + 0.5));
}

void Settings::SetRepeatAfter(std::chrono::milliseconds window) {
    settings_->setValue(kRepeatAfterKey, static_cast<double>(window.count()) / (3600 * 1000));
}

std::string Settings::GatewayTimeZone() const {
    const std::string zone = settings_->value(kGatewayZoneKey).toString().trimmed().toStdString();
    return !zone.empty() && batch::TimeZone::Find(zone) ? zone : std::string(batch::kDefaultGatewayZone);
}

void Settings::SetGatewayTimeZone(const std::string& zone) {
    settings_->setValue(kGatewayZoneKey, QString::fromStdString(zone));
}

int Settings::HorizonDays() const {
    bool ok = false;
    const int days = settings_->value(kHorizonKey).toString().trimmed().toInt(&ok);
    return ok && days >= 1 && days <= 3650 ? days : static_cast<int>(batch::kDefaultHorizon.count());
}

void Settings::SetHorizonDays(int days) { settings_->setValue(kHorizonKey, days); }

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

std::size_t Settings::BatchParallel() const {
    bool number = false;
    const qulonglong parallel = settings_->value(kParallelKey).toString().trimmed().toULongLong(&number);
    return number && parallel >= 1 && parallel <= batch::kMaxParallel ? static_cast<std::size_t>(parallel)
                                                                      : kDefaultParallel;
}

void Settings::SetBatchParallel(std::size_t parallel) {
    settings_->setValue(kParallelKey, static_cast<qulonglong>(parallel));
}

std::optional<batch::Rate> Settings::BatchRate() const {
    return batch::ParseRate(settings_->value(kRateKey).toString().trimmed().toStdString());
}

void Settings::SetBatchRate(const std::optional<batch::Rate>& rate) {
    if (rate) {
        settings_->setValue(kRateKey, QString::fromStdString(batch::to_string(*rate)));
    } else {
        settings_->remove(kRateKey);
    }
}

std::vector<std::string> Settings::FinalStates() const {
    std::vector<std::string> states;
    for (const QString& typed : settings_->value(kFinalStatesKey).toStringList()) {
        const QString state = typed.trimmed();
        if (state.isEmpty()) {
            continue;
        }
        try {
            states.push_back(gateway::Utf8ToWindows1252(state.toStdString()));
        } catch (const gateway::EncodingError&) {
            // a state no gateway reply can carry: never met
        }
    }
    if (states.empty()) {
        states.assign(gateway::kDefaultFinalStates.begin(), gateway::kDefaultFinalStates.end());
    }
    return states;
}

void Settings::SetFinalStates(const std::vector<std::string>& states) {
    QStringList list;
    for (const std::string& state : states) {
        list << QString::fromStdString(gateway::Windows1252ToUtf8(state));
    }
    settings_->setValue(kFinalStatesKey, list);
}

bool Settings::Sync() {
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

}  // namespace app
