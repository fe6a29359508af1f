// Every field of a batch's options, once: how the journal key writes it
// (the batch's content) and how the setup a batch keeps holds it. A field
// added to BatchContent or RunOptions without its row here fails the build.

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "batch/field_count.hpp"
#include "batch/holidays.hpp"
#include "batch/options.hpp"
#include "batch/setup.hpp"

namespace batch {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kSetupVersion = 1;

std::optional<Encoding> EncodingNamed(const std::string& name) {
    for (const Encoding e : {Encoding::Utf8, Encoding::Windows1252}) {
        if (name == to_string(e)) {
            return e;
        }
    }
    throw std::invalid_argument("unknown encoding");
}

// A field that makes the batch: how the key writes it, from the file as
// read. The key is pinned (TheKeyOfAKnownBatchStaysTheSame): a new field
// writes nothing at its default, so batches made before keep their keys.
using KeyWriter = void (*)(const BatchContent&, const FileRead&, std::string& identity);
// How a setup keeps a field, and reads it back: false (or a JSON exception)
// for a text that holds no setup this program can run. A setup kept before
// the field was lacks it: read it with a default (`j.value`).
using Keeper = void (*)(const BatchOptions&, Json&);
using Reader = bool (*)(const Json&, BatchOptions&);

struct ContentField {
    KeyWriter key;
    Keeper keep;
    Reader read;
};

// A field of how a run goes: in no key. A setup keeps what a reopened batch
// should run with again; the rest (nullptr) the run is told each time.
struct RunField {
    Keeper keep;
    Reader read;
};

// In the order the key writes them.
constexpr ContentField kContent[] = {
    // file
    {[](const BatchContent&, const FileRead& read, std::string& id) { id += "\nfile " + Hex(read.digest); },
     [](const BatchOptions& o, Json& j) {
         j["file"] = std::filesystem::absolute(o.content.file).lexically_normal().string();
     },
     [](const Json& j, BatchOptions& o) {
         o.content.file = j.at("file").get<std::string>();
         return true;
     }},
    // numberColumn: by its place in the header
    {[](const BatchContent& c, const FileRead& read, std::string& id) {
         id += "\nnumber column " + std::to_string(read.header.Find(c.numberColumn).value_or(0));
     },
     [](const BatchOptions& o, Json& j) { j["number_column"] = o.content.numberColumn; },
     [](const Json& j, BatchOptions& o) {
         o.content.numberColumn = j.at("number_column").get<std::string>();
         return true;
     }},
    // message
    {[](const BatchContent& c, const FileRead& read, std::string& id) {
         if (const auto* column = std::get_if<MessageColumn>(&c.message)) {
             id += "\nmessage column " + std::to_string(read.header.Find(column->name).value_or(0));
         } else {
             id += "\ntemplate " + std::get<MessageTemplate>(c.message).text;
         }
     },
     [](const BatchOptions& o, Json& j) {
         if (const auto* column = std::get_if<MessageColumn>(&o.content.message)) {
             j["message_column"] = column->name;
         } else {
             j["template"] = std::get<MessageTemplate>(o.content.message).text;
         }
     },
     [](const Json& j, BatchOptions& o) {
         if (j.contains("message_column")) {
             o.content.message = MessageColumn{j.at("message_column").get<std::string>()};
         } else {
             o.content.message = MessageTemplate{j.at("template").get<std::string>()};
         }
         return true;
     }},
    // allowLandlines
    {[](const BatchContent& c, const FileRead&, std::string& id) {
         id += std::string("\nlandlines ") + (c.allowLandlines ? "1" : "0");
     },
     [](const BatchOptions& o, Json& j) { j["landlines"] = o.content.allowLandlines; },
     [](const Json& j, BatchOptions& o) {
         o.content.allowLandlines = j.at("landlines").get<bool>();
         return true;
     }},
    // withoutAccents
    {[](const BatchContent& c, const FileRead&, std::string& id) {
         id += std::string("\nwithout accents ") + (c.withoutAccents ? "1" : "0");
     },
     [](const BatchOptions& o, Json& j) { j["without_accents"] = o.content.withoutAccents; },
     [](const Json& j, BatchOptions& o) {
         o.content.withoutAccents = j.at("without_accents").get<bool>();
         return true;
     }},
    // date
    {[](const BatchContent& c, const FileRead&, std::string& id) { id += "\ndate " + c.date; },
     [](const BatchOptions& o, Json& j) { j["date"] = o.content.date; },
     [](const Json& j, BatchOptions& o) {
         o.content.date = j.at("date").get<std::string>();
         return true;
     }},
    // time
    {[](const BatchContent& c, const FileRead&, std::string& id) { id += "\ntime " + c.time; },
     [](const BatchOptions& o, Json& j) { j["time"] = o.content.time; },
     [](const Json& j, BatchOptions& o) {
         o.content.time = j.at("time").get<std::string>();
         return true;
     }},
    // at, atZone and atOffset: in the key only with `at`, so batches made
    // before it keep their keys; absent from the setups kept before it.
    {[](const BatchContent& c, const FileRead&, std::string& id) {
         if (!c.at.empty()) {
             id += "\nat " + c.at;
         }
     },
     [](const BatchOptions& o, Json& j) { j["at"] = o.content.at; },
     [](const Json& j, BatchOptions& o) {
         o.content.at = j.value("at", std::string());
         return true;
     }},
    {[](const BatchContent& c, const FileRead&, std::string& id) {
         if (!c.at.empty()) {
             id += "\nat zone " + c.atZone;
         }
     },
     [](const BatchOptions& o, Json& j) { j["at_timezone"] = o.content.atZone; },
     [](const Json& j, BatchOptions& o) {
         o.content.atZone = j.value("at_timezone", std::string());
         return true;
     }},
    {[](const BatchContent& c, const FileRead&, std::string& id) {
         if (!c.at.empty()) {
             id += "\nat offset " + FormatAtOffset(c.atOffset);
         }
     },
     [](const BatchOptions& o, Json& j) {
         j["at_offset_days"] = o.content.atOffset.days.count();
         j["at_offset_minutes"] = o.content.atOffset.time.count();
     },
     [](const Json& j, BatchOptions& o) {
         o.content.atOffset.days = std::chrono::days(j.value("at_offset_days", std::int64_t{0}));
         o.content.atOffset.time = std::chrono::minutes(j.value("at_offset_minutes", std::int64_t{0}));
         return true;
     }},
    // separator and encoding: the key has them as the file was read
    {[](const BatchContent&, const FileRead& read, std::string& id) {
         id += std::string("\nseparator ") + read.separator;
     },
     [](const BatchOptions& o, Json& j) {
         j["separator"] = o.content.separator ? Json(std::string(1, *o.content.separator)) : Json(nullptr);
     },
     [](const Json& j, BatchOptions& o) {
         if (const Json& s = j.at("separator"); !s.is_null()) {
             const auto separator = s.get<std::string>();
             if (separator.size() != 1) {
                 return false;
             }
             o.content.separator = separator.front();
         }
         return true;
     }},
    {[](const BatchContent&, const FileRead& read, std::string& id) {
         id += "\nencoding " + std::string(read.ascii || !read.encoding ? "ascii" : to_string(*read.encoding));
     },
     [](const BatchOptions& o, Json& j) {
         j["encoding"] = o.content.encoding ? Json(std::string(to_string(*o.content.encoding))) : Json(nullptr);
     },
     [](const Json& j, BatchOptions& o) {
         if (const Json& e = j.at("encoding"); !e.is_null()) {
             o.content.encoding = EncodingNamed(e.get<std::string>());
         }
         return true;
     }},
};
static_assert(std::size(kContent) == detail::FieldCount<BatchContent>(), "a field of BatchContent has no row");

// In the order of RunOptions.
constexpr RunField kRun[] = {
    // interval
    {[](const BatchOptions& o, Json& j) { j["interval_ms"] = o.run.interval.count(); },
     [](const Json& j, BatchOptions& o) {
         o.run.interval = std::chrono::milliseconds(j.at("interval_ms").get<std::int64_t>());
         return true;
     }},
    // parallel
    {[](const BatchOptions& o, Json& j) { j["parallel"] = o.run.parallel; },
     [](const Json& j, BatchOptions& o) {
         o.run.parallel = j.at("parallel").get<std::size_t>();
         return o.run.parallel >= 1 && o.run.parallel <= kMaxParallel;
     }},
    // rate
    {[](const BatchOptions& o, Json& j) { j["rate"] = o.run.rate ? Json(to_string(*o.run.rate)) : Json(nullptr); },
     [](const Json& j, BatchOptions& o) {
         if (const Json& r = j.at("rate"); !r.is_null()) {
             o.run.rate = ParseRate(r.get<std::string>());
             return o.run.rate.has_value();
         }
         return true;
     }},
    // jitter
    {[](const BatchOptions& o, Json& j) { j["jitter_ms"] = o.run.jitter.count(); },
     [](const Json& j, BatchOptions& o) {
         o.run.jitter = std::chrono::milliseconds(j.at("jitter_ms").get<std::int64_t>());
         return true;
     }},
    {nullptr, nullptr},  // retryUncertain
    {nullptr, nullptr},  // retryRefused
    {nullptr, nullptr},  // repeatAfter: the desk's or the team's
    {nullptr, nullptr},  // allowRepeat
    {nullptr, nullptr},  // durability
    // window
    {[](const BatchOptions& o, Json& j) {
         j["window"] = {{"hours", FormatHours(o.run.window.hours)},
                        {"days", FormatDays(o.run.window.days)},
                        {"holidays", FormatHolidays(o.run.window.holidays)}};
     },
     [](const Json& j, BatchOptions& o) {
         const Json& w = j.at("window");
         o.run.window.hours = ParseHours(w.at("hours").get<std::string>());
         o.run.window.days = ParseDays(w.at("days").get<std::string>());
         o.run.window.holidays = ParseHolidays(w.at("holidays").get<std::string>());
         return true;
     }},
    // outsideWindow
    {[](const BatchOptions& o, Json& j) { j["outside_window"] = std::string(to_string(o.run.outsideWindow)); },
     [](const Json& j, BatchOptions& o) {
         o.run.outsideWindow = j.at("outside_window").get<std::string>() == to_string(OutsideWindow::Skip)
                                   ? OutsideWindow::Skip
                                   : OutsideWindow::Schedule;
         return true;
     }},
    {nullptr, nullptr},  // gatewayZone: the desk's setting
    {nullptr, nullptr},  // frequencyCap: the team's
    {nullptr, nullptr},  // sendNowIfPassed: asked again
    // horizon: absent from the setups kept before it
    {[](const BatchOptions& o, Json& j) { j["horizon_days"] = o.run.horizon.count(); },
     [](const Json& j, BatchOptions& o) {
         o.run.horizon = std::chrono::days(j.value("horizon_days", std::int64_t{kDefaultHorizon.count()}));
         return o.run.horizon >= std::chrono::days(1);
     }},
};
static_assert(std::size(kRun) == detail::FieldCount<RunOptions>(), "a field of RunOptions has no row");

}  // namespace

std::string KeyOf(const BatchContent& content, const FileRead& read) {
    std::string identity = "torpedo batch 1";
    for (const ContentField& field : kContent) {
        field.key(content, read, identity);
    }
    return Hex(Sha256Of(identity));
}

std::string SetupText(const BatchOptions& options) {
    Json j;
    j["version"] = kSetupVersion;
    for (const ContentField& field : kContent) {
        field.keep(options, j);
    }
    for (const RunField& field : kRun) {
        if (field.keep) {
            field.keep(options, j);
        }
    }
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<BatchOptions> SetupOf(std::string_view text) {
    try {
        const Json j = Json::parse(text);
        if (j.at("version").get<int>() != kSetupVersion) {
            return std::nullopt;
        }
        BatchOptions options;
        for (const ContentField& field : kContent) {
            if (!field.read(j, options)) {
                return std::nullopt;
            }
        }
        for (const RunField& field : kRun) {
            if (field.read && !field.read(j, options)) {
                return std::nullopt;
            }
        }
        return options;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const std::invalid_argument&) {  // WindowError, HolidaysError, an encoding
        return std::nullopt;
    }
}

}  // namespace batch
