#include "batch/setup.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "batch/holidays.hpp"

namespace batch {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kVersion = 1;

std::optional<Encoding> EncodingNamed(const std::string& name) {
    for (const Encoding e : {Encoding::Utf8, Encoding::Windows1252}) {
        if (name == to_string(e)) {
            return e;
        }
    }
    throw std::invalid_argument("unknown encoding");
}

}  // namespace

std::string SetupText(const BatchOptions& options) {
    // Every field of the content, named: one added to BatchContent and left
    // out here does not compile, as in KeyOf.
    const auto& [file, numberColumn, message, allowLandlines, withoutAccents, separator, encoding, date, time, at,
                 atZone, atOffset] = options.content;
    Json j;
    j["version"] = kVersion;
    j["file"] = std::filesystem::absolute(file).lexically_normal().string();
    j["number_column"] = numberColumn;
    if (const auto* column = std::get_if<MessageColumn>(&message)) {
        j["message_column"] = column->name;
    } else {
        j["template"] = std::get<MessageTemplate>(message).text;
    }
    j["landlines"] = allowLandlines;
    j["without_accents"] = withoutAccents;
    j["separator"] = separator ? Json(std::string(1, *separator)) : Json(nullptr);
    j["encoding"] = encoding ? Json(std::string(to_string(*encoding))) : Json(nullptr);
    j["date"] = date;
    j["time"] = time;
    j["at"] = at;
    j["at_timezone"] = atZone;
    j["at_offset_days"] = atOffset.days.count();
    j["at_offset_minutes"] = atOffset.time.count();
    const RunOptions& run = options.run;
    j["interval_ms"] = run.interval.count();
    j["parallel"] = run.parallel;
    j["rate"] = run.rate ? Json(to_string(*run.rate)) : Json(nullptr);
    j["jitter_ms"] = run.jitter.count();
    j["window"] = {{"hours", FormatHours(run.window.hours)},
                   {"days", FormatDays(run.window.days)},
                   {"holidays", FormatHolidays(run.window.holidays)}};
    j["outside_window"] = std::string(to_string(run.outsideWindow));
    j["horizon_days"] = run.horizon.count();
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<BatchOptions> SetupOf(std::string_view text) {
    try {
        const Json j = Json::parse(text);
        if (j.at("version").get<int>() != kVersion) {
            return std::nullopt;
        }
        BatchOptions options;
        BatchContent& c = options.content;
        c.file = j.at("file").get<std::string>();
        c.numberColumn = j.at("number_column").get<std::string>();
        if (j.contains("message_column")) {
            c.message = MessageColumn{j.at("message_column").get<std::string>()};
        } else {
            c.message = MessageTemplate{j.at("template").get<std::string>()};
        }
        c.allowLandlines = j.at("landlines").get<bool>();
        c.withoutAccents = j.at("without_accents").get<bool>();
        if (const Json& s = j.at("separator"); !s.is_null()) {
            const auto separator = s.get<std::string>();
            if (separator.size() != 1) {
                return std::nullopt;
            }
            c.separator = separator.front();
        }
        if (const Json& e = j.at("encoding"); !e.is_null()) {
            c.encoding = EncodingNamed(e.get<std::string>());
        }
        c.date = j.at("date").get<std::string>();
        c.time = j.at("time").get<std::string>();
        // Kept since rows had moments of their own: absent from older setups.
        c.at = j.value("at", std::string());
        c.atZone = j.value("at_timezone", std::string());
        c.atOffset.days = std::chrono::days(j.value("at_offset_days", std::int64_t{0}));
        c.atOffset.time = std::chrono::minutes(j.value("at_offset_minutes", std::int64_t{0}));
        RunOptions& run = options.run;
        run.interval = std::chrono::milliseconds(j.at("interval_ms").get<std::int64_t>());
        run.parallel = j.at("parallel").get<std::size_t>();
        if (run.parallel < 1 || run.parallel > kMaxParallel) {
            return std::nullopt;
        }
        if (const Json& r = j.at("rate"); !r.is_null()) {
            run.rate = ParseRate(r.get<std::string>());
            if (!run.rate) {
                return std::nullopt;
            }
        }
        run.jitter = std::chrono::milliseconds(j.at("jitter_ms").get<std::int64_t>());
        const Json& w = j.at("window");
        run.window.hours = ParseHours(w.at("hours").get<std::string>());
        run.window.days = ParseDays(w.at("days").get<std::string>());
        run.window.holidays = ParseHolidays(w.at("holidays").get<std::string>());
        run.outsideWindow = j.at("outside_window").get<std::string>() == to_string(OutsideWindow::Skip)
                                ? OutsideWindow::Skip
                                : OutsideWindow::Schedule;
        run.horizon = std::chrono::days(j.value("horizon_days", std::int64_t{kDefaultHorizon.count()}));
        if (run.horizon < std::chrono::days(1)) {
            return std::nullopt;
        }
        return options;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const std::invalid_argument&) {  // WindowError, HolidaysError, an encoding
        return std::nullopt;
    }
}

}  // namespace batch
