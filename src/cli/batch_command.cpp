#include "cli/batch_command.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "batch/gateway_moment.hpp"
#include "batch/number_list.hpp"
#include "batch/phone.hpp"
#include "batch/report.hpp"
#include "batch/report_file.hpp"
#include "batch/schedule.hpp"
#include "batch/waiting.hpp"
#include "cli/batch_follow.hpp"
#include "cli/batch_options.hpp"
#include "cli/batch_terminal.hpp"
#include "cli/report.hpp"
#include "cli/store_command.hpp"
#include "cli/template_command.hpp"
#include "gateway/windows1252.hpp"
#include "store/cancelled.hpp"
#include "store/database.hpp"
#include "store/journal.hpp"
#include "store/templates.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Ends a command with a failure (a kind, a message) and an exit status.
struct Stop {
    int status;
    std::string kind;
    std::string message;
};

std::string Line(const Json& object) { return JsonLineOf(object.dump(-1, ' ', false, Json::error_handler_t::replace)); }

// Another process's run, as its lease names it.
std::string RunName(const store::RunInfo& r) {
    return "run " + std::to_string(r.id) + " of " + r.user + " on " + r.host + ", pid " + std::to_string(r.pid);
}

std::string Count(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string Utf8(std::string_view windows1252) { return gateway::Windows1252ToUtf8(windows1252); }

// A typed number as a message shows it: whole, unless it is longer than
// any number, when its start stands for it.
std::string Shown(const std::string& typed) {
    if (typed.size() <= batch::kMaxNumberBytes) {
        return typed;
    }
    std::size_t end = batch::kMaxNumberBytes;
    while (end > 0 && (static_cast<unsigned char>(typed[end]) & 0xC0) == 0x80) {
        --end;  // not inside a UTF-8 character
    }
    return typed.substr(0, end) + "... (" + std::to_string(typed.size()) + " bytes)";
}

// "2026-12-22 10:15" in local time; "2026-12-22T13:15:00Z" for JSON.
std::string LocalTime(store::Time t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}
std::string UtcTime(store::Time t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// `at` on the desk's clock, as the dry run and the confirmation say it:
// "Mon 05/01 08:00", with the year when it is not `now`'s ("Mon 03/01/2028 08:00").
std::string DeskMoment(batch::Instant at, batch::Instant now) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const batch::TimeZone desk = batch::TimeZone::System();
    const auto local = std::chrono::ceil<std::chrono::minutes>(desk.ToLocal(at));
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(local - day);
    const std::chrono::year_month_day today(std::chrono::floor<std::chrono::days>(desk.ToLocal(now)));
    char text[40];
    std::snprintf(text, sizeof text, "%s %02u/%02u", kDays[std::chrono::weekday(day).c_encoding()],
                  static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()));
    std::string said = text;
    if (date.year() != today.year()) {
        said += "/" + std::to_string(static_cast<int>(date.year()));
    }
    std::snprintf(text, sizeof text, " %02d:%02d", static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()));
    return said + text;
}

// When the scheduled rows go: "Mon 05/01 08:00", or "Sat 09/01 08:00 to Sat 09/01 08:04" when spread.
std::string ScheduledWhen(const batch::Preview& p) {
    if (!p.firstScheduled) {
        return "";
    }
    std::string when = DeskMoment(*p.firstScheduled, p.forecastAt);
    if (*p.lastScheduled != *p.firstScheduled) {
        when += " to " + DeskMoment(*p.lastScheduled, p.forecastAt);
    }
    return when;
}

std::string UtcInstant(batch::Instant at) { return UtcTime(store::Time(at)); }

// The window a run keeps to, for the totals.
// The repeat window: "24 hours", "1.5 hours".
std::string RepeatWindowText(const batch::RunOptions& run) {
    const double hours = std::chrono::duration<double, std::ratio<3600>>(run.repeatAfter).count();
    std::string text = std::to_string(hours);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.')) {
        text.pop_back();
    }
    return text + (text == "1" ? " hour" : " hours");
}

std::string WindowText(const batch::RunOptions& run) {
    if (!run.window.hours) {
        return "no sending window";
    }
    return "window " + batch::FormatHours(run.window.hours) + " " + batch::FormatDays(run.window.days) + ", holidays " +
           batch::FormatHolidays(run.window.holidays) + ", in each recipient's time";
}

std::string CsvProblem(const batch::CsvError& e) {
    const std::string at = "line " + std::to_string(e.line());
    const std::string field = e.field() != 0 ? ", field " + std::to_string(e.field()) : "";
    switch (e.kind()) {
        case batch::CsvErrorKind::EmptyFile:
            return "it has no header row";
        case batch::CsvErrorKind::UnsupportedEncoding:
            return "UTF-16 text: save it as CSV in UTF-8 or Windows-1252";
        case batch::CsvErrorKind::ReadFailed:
            return "it cannot be read";
        case batch::CsvErrorKind::EmptyColumnName:
            return at + field + ": a column of the header has no name";
        case batch::CsvErrorKind::DuplicateColumnName:
            return at + ": the header names the column \"" + e.detail() + "\" twice";
        case batch::CsvErrorKind::UnterminatedQuote:
            return at + ": the quote opened here is never closed";
        case batch::CsvErrorKind::TextAfterQuote:
            return at + field + ": text after the closing quote (a quote inside the field that is not doubled?)";
        case batch::CsvErrorKind::TooFewFields:
            return at + ": fewer fields than the header";
        case batch::CsvErrorKind::TooManyFields:
            return at + field + ": a field past the header's last column";
        case batch::CsvErrorKind::InvalidText:
            return at + field + ": bytes that are not text (" + e.detail() + ")";
        case batch::CsvErrorKind::RowTooLong:
            return at + ": a row of more than 1 MiB";
        case batch::CsvErrorKind::MixedEncoding:
            return at + field + ": " +
                   (e.detail() == "utf-8" ? "UTF-8 text in a Windows-1252 file" : "Windows-1252 text in a UTF-8 file") +
                   ": the file mixes encodings (save it again as CSV UTF-8, or say which with --encoding)";
    }
    return e.what();
}

std::string ReportProblem(const batch::ReportFileError& e) {
    const std::string path = e.path().string();
    switch (e.problem()) {
        case batch::ReportFileProblem::BatchFile:
            return "the report " + path + " is one of the batch's own files";
        case batch::ReportFileProblem::Exists:
            return "the report " + path + " exists (--force replaces it)";
        case batch::ReportFileProblem::NotAFile:
            return "the report " + path + " is not a file";
        case batch::ReportFileProblem::CannotCreate:
        case batch::ReportFileProblem::CannotWrite:
            break;
    }
    return "cannot write the report " + path + ": " + e.code().message();
}

std::string_view KindOf(batch::ReportFileProblem problem) {
    switch (problem) {
        case batch::ReportFileProblem::BatchFile:
            return "report-is-batch-file";
        case batch::ReportFileProblem::Exists:
            return "report-exists";
        case batch::ReportFileProblem::NotAFile:
            return "report-not-a-file";
        case batch::ReportFileProblem::CannotCreate:
        case batch::ReportFileProblem::CannotWrite:
            break;
    }
    return "report-cannot-write";
}

// The batch's failures as messages (with --json also as objects) and exit
// statuses: what the file holds is 1 (the batch cannot run), what the
// command line says is 2.
template <class Work>
int Guarded(const Invocation& c, Output& out, Work&& work) {
    const std::string file = c.file.value_or("");
    const std::string action = ActionOf(c);
    const auto fail = [&](int status, std::string_view kind, const std::string& message) {
        Fail(out, c.json, action, kind, message);
        return status;
    };
    try {
        return work();
    } catch (const Stop& s) {
        return fail(s.status, s.kind, s.message);
    } catch (const BatchOptionError& e) {
        return fail(e.status(), e.status() == 2 ? "usage" : "cannot-read", e.what());
    } catch (const batch::CsvError& e) {
        return fail(1, batch::to_string(e.kind()), file + ": " + CsvProblem(e) + "; nothing was sent");
    } catch (const batch::PlanError& e) {
        const char* option = e.kind() == batch::PlanErrorKind::UnknownNumberColumn ? "--to-column" : "--text-column";
        return fail(1, batch::to_string(e.kind()),
                    file + " has no column " + e.name() + " (" + option + "); nothing was sent");
    } catch (const batch::TemplateError& e) {
        if (e.kind() == batch::TemplateErrorKind::UnknownColumn) {
            return fail(1, "unknown-template-column",
                        "the template's {" + e.name() + "} names no column of " + file + "; nothing was sent");
        }
        return fail(2, to_string(e.kind()),
                    "the template: " + std::string(to_string(e.kind())) + " at character " +
                        std::to_string(e.position() + 1) + " (write {{ and }} for braces)");
    } catch (const batch::ScheduleError& e) {
        return fail(2, "schedule", e.what());
    } catch (const batch::FileChangedError& e) {
        return fail(1, "file-changed", e.what());
    } catch (const batch::ReportFileError& e) {
        return fail(1, KindOf(e.problem()), ReportProblem(e) + "; nothing was sent");
    } catch (const fs::filesystem_error& e) {
        return fail(1, "cannot-read", e.path1().string() + ": " + e.code().message());
    } catch (const store::Error& e) {
        return fail(1, store::to_string(e.kind()), e.what());
    } catch (const ReadOnlyStore& e) {
        return fail(1, "read-only", e.what());
    } catch (const std::system_error& e) {
        return fail(1, "cannot-read", e.what());
    }
}

// Why a row of its own moment (`--at`) goes when it goes: ", moved earlier
// into the sending window (asked 05/01 22:00)".
std::string Moved(const batch::RowResult& r) {
    const auto& m = r.planned.moment;
    if (!m || m->placed.move == batch::WindowMove::None) {
        return "";
    }
    const batch::TimeZone desk = batch::TimeZone::System();
    const batch::GatewayMoment asked = batch::ToGatewayMoment(m->requested, desk);
    return std::string(m->placed.move == batch::WindowMove::Earlier ? ", moved earlier into the sending window"
                                                                    : ", moved to the sending window's next opening") +
           " (asked for " + asked.date + " " + asked.time + " on the desk's clock)";
}

// What one row of a dry run is, as a line.
std::string RowLine(const batch::RowResult& r) {
    const batch::PlannedRow& p = r.planned;
    std::string line = "row " + std::to_string(p.row) + " (line " + std::to_string(p.line) + "): ";
    const std::string parts = Count(p.count.parts, "SMS part", "SMS parts");
    switch (r.status) {
        case batch::RowStatus::Invalid:
            return line + "invalid, " + batch::Reason(r) + ": " + Shown(p.typed);
        case batch::RowStatus::Duplicate:
            return line + "duplicate of row " + std::to_string(p.duplicateOf) + ", not sent again";
        case batch::RowStatus::OptedOut:
            return line + "descadastrado: " + p.number;
        case batch::RowStatus::OutsideWindow:
            return line + "outside the sending window, skipped: " + p.number;
        case batch::RowStatus::OverLimit:
            return line + "limit per number reached, skipped: " + p.number;
        case batch::RowStatus::AlreadySent:
            return line + "already sent, not sent again: " + p.number + " (" + batch::Reason(r) + ")";
        case batch::RowStatus::Pending:
            return line + "to send to " + p.number + ", " + parts +
                   (r.moment ? ", scheduled for " + r.moment->date + " " + r.moment->time : "") + Moved(r);
        case batch::RowStatus::Enviado:
            return line + "enviado before to " + p.number + ", order " + Utf8(r.order);
        case batch::RowStatus::Enviando:
            return line + "enviando in another run" + (r.holder ? " (" + RunName(*r.holder) + ")" : std::string());
        case batch::RowStatus::Aguardando:
            return line + "aguardando for " + p.number + ", " + parts +
                   (r.moment ? ", to go at " + r.moment->date + " " + r.moment->time : "") + Moved(r);
        case batch::RowStatus::Recusado:
        case batch::RowStatus::Falhou:
        case batch::RowStatus::Incerto:
            break;
    }
    const std::string state(to_string(r.status));
    if (r.toSend) {
        return line + "to send again to " + p.number + " (" + state + " before: " + batch::Reason(r) + "), " + parts;
    }
    return line + state + " before: " + batch::Reason(r) +
           (r.status == batch::RowStatus::Incerto ? " (it may have reached the gateway; --retry-uncertain sends it "
                                                    "again)"
                                                  : " (--retry-refused sends it again)");
}

// What the scheduled and the waiting rows will take from the credits, said
// after the balance: " (needed: 40 now, 30 scheduled, 12 aguardando)".
std::string NeededText(const batch::Preview& p) {
    if (p.partsScheduled == 0 && p.partsWaiting == 0) {
        return "";
    }
    return " (needed: " + std::to_string(p.partsToSend - p.partsScheduled) + " now, " +
           std::to_string(p.partsScheduled) + " scheduled, " + std::to_string(p.partsWaiting) + " aguardando; " +
           std::to_string(p.partsToSend + p.partsWaiting) + " in all)";
}

// The dry run's and the confirmation's totals.
std::string Totals(const Invocation& c, const batch::Runner& runner, const batch::Preview& p,
                   const std::optional<batch::Credits>& credits) {
    const batch::RunOptions& run = runner.Options().run;
    std::string text = *c.file + ": " + Count(p.totals.rows, "row", "rows") + " (separator '" +
                       std::string(1, p.separator) + "', " +
                       std::string(p.encoding ? to_string(*p.encoding) : std::string_view("ascii")) + ")\n";
    text += "to send: " + Count(p.toSend, "row", "rows") + ", " + Count(p.partsToSend, "SMS part", "SMS parts");
    if (c.date && !runner.SendsNowForPassedMoment()) {
        text += ", scheduled for " + *c.date + " " + *c.time;
        if (runner.MomentPassed()) {
            text += ", which has passed (--send-now-if-passed sends the rows left now)";
        }
    } else {
        if (c.date) {
            text += " (" + *c.date + " " + *c.time + " has passed: the rows left go now)";
        }
        text += "\nwhen: " + std::to_string(p.sendNow) + " now";
        if (p.scheduled > 0) {
            text += " · " + std::to_string(p.scheduled) + " scheduled for " + ScheduledWhen(p);
        }
        if (p.outsideWindow > 0) {
            text += " · " + std::to_string(p.outsideWindow) + " outside the window, skipped";
        }
        if (p.waiting > 0) {
            text += " · " + std::to_string(p.waiting) + " aguardando (further than " +
                    Count(static_cast<std::size_t>(run.horizon.count()), "day", "days") +
                    " ahead: a later run or batch due sends them)";
        }
        text += " (" + WindowText(run) + ")";
    }
    if (run.frequencyCap) {
        text += "\nlimit per number (" + Count(run.frequencyCap->messages, "message", "messages") + " in " +
                Count(static_cast<std::size_t>(run.frequencyCap->days.count()), "day", "days") +
                "): " + Count(p.overLimit, "row", "rows") + " skipped";
    }
    if (p.alreadySent > 0) {
        text += "\nalready sent: " + Count(p.alreadySent, "row", "rows") +
                " (the same message to the same number within " + RepeatWindowText(run) +
                "), not sent again; --allow-repeat sends them";
    }
    text += "\nnot sent: " + Count(p.totals.refused, "invalid", "invalid") + ", " +
            Count(p.totals.duplicates, "duplicate", "duplicates") + ", " + std::to_string(p.totals.optedOut) +
            " descadastrado\n";
    if (p.batch) {
        text += "batch " + std::to_string(p.batch->id) + ", run before: " + std::to_string(p.enviado) + " enviado, " +
                std::to_string(p.recusado) + " recusado, " + std::to_string(p.falhou) + " falhou, " +
                std::to_string(p.incerto) + " incerto\n";
    }
    if (credits) {
        if (credits->value) {
            text += "credits: " + std::to_string(*credits->value) + NeededText(p) + "\n";
        } else {
            const std::string why =
                credits->record.reply ? Utf8(*credits->record.reply) : Utf8(credits->record.failureMessage);
            text += "credits: unknown (" + why + ")\n";
        }
    }
    return text;
}

// A credits query that gave no number: its failure's kind ("refused" when
// the gateway answered something else) and what it said.
std::optional<std::pair<std::string, std::string>> CreditsFailure(const std::optional<batch::Credits>& credits) {
    if (!credits || credits->value) {
        return std::nullopt;
    }
    const gateway::ActionRecord& r = credits->record;
    if (r.reply) {
        return std::pair<std::string, std::string>{"refused", Utf8(*r.reply)};
    }
    return std::pair<std::string, std::string>{std::string(gateway::to_string(*r.failure)), Utf8(r.failureMessage)};
}

void WarnAboutCredits(const batch::Preview& p, const std::optional<batch::Credits>& credits) {
    const std::size_t needed = p.partsToSend + p.partsWaiting;
    if (credits && credits->value && static_cast<long long>(needed) > *credits->value) {
        Complain("warning: the batch needs " + Count(needed, "SMS part", "SMS parts") +
                 (p.partsWaiting > 0 ? " (" + std::to_string(p.partsWaiting) + " of them aguardando)" : "") +
                 " and the account has " + Count(static_cast<std::size_t>(*credits->value), "credit", "credits"));
    }
    if (const auto failure = CreditsFailure(credits)) {
        Complain("cannot read the account's credits: " + failure->second);
    }
}

Json TotalsJson(const Invocation& c, const batch::Runner& runner, const batch::Preview& p,
                const std::optional<batch::Credits>& credits) {
    Json j;
    j["action"] = "batch";
    j["file"] = *c.file;
    j["dry_run"] = c.dryRun;
    j["moment_passed"] = runner.MomentPassed();  // of a scheduled batch
    j["sends_now"] = runner.SendsNowForPassedMoment();
    j["rows"] = p.totals.rows;
    j["to_send"] = p.toSend;
    j["parts"] = p.partsToSend;
    j["invalid"] = p.totals.refused;
    j["duplicates"] = p.totals.duplicates;
    j["opted_out"] = p.totals.optedOut;
    j["batch"] = p.batch ? Json(p.batch->id) : Json(nullptr);
    j["before"] = {{"enviado", p.enviado}, {"recusado", p.recusado}, {"falhou", p.falhou}, {"incerto", p.incerto}};
    j["now"] = p.sendNow;
    j["scheduled"] = p.scheduled;
    j["scheduled_from"] = p.firstScheduled ? Json(UtcInstant(*p.firstScheduled)) : Json(nullptr);
    j["scheduled_to"] = p.lastScheduled ? Json(UtcInstant(*p.lastScheduled)) : Json(nullptr);
    j["outside_window"] = p.outsideWindow;
    j["over_limit"] = p.overLimit;
    j["aguardando"] = p.waiting;
    j["parts_scheduled"] = p.partsScheduled;
    j["parts_aguardando"] = p.partsWaiting;
    j["already_sent"] = p.alreadySent;
    j["credits"] = credits && credits->value ? Json(*credits->value) : Json(nullptr);
    if (const auto failure = CreditsFailure(credits)) {
        j["credits_error"] = {{"kind", failure->first}, {"message", failure->second}};
    }
    return j;
}

// The report's place, checked and taken before anything is sent: never one
// of the batch's own files (the spreadsheet, the template, the store).
std::optional<batch::ReportFile> OpenReport(const Invocation& c, const store::Database& db) {
    if (!c.report) {
        return std::nullopt;
    }
    const fs::path store = db.Path();
    std::vector<fs::path> own = {*c.file, store, store.string() + "-wal", store.string() + "-shm"};
    if (c.templateFile) {
        own.emplace_back(*c.templateFile);
    }
    return batch::ReportFile(*c.report, c.force, own);
}

// The report's lines into its file; a failure is kept, for the end.
class ReportWriter {
public:
    ReportWriter(const Invocation& c, std::optional<batch::ReportFile>& file)
        : file_(file), report_(words_, c.reportSeparator ? c.reportSeparator->front() : ';') {
        Put(report_.Start());
    }
    void Add(const batch::RowResult& r) { Put(report_.Line(r)); }
    // Puts the file in place; what went wrong, if anything.
    std::optional<std::string> Finish() {
        if (file_ && !error_) {
            try {
                file_->Commit();
            } catch (const batch::ReportFileError& e) {
                error_ = ReportProblem(e);
            }
        }
        return error_;
    }

private:
    void Put(const std::string& text) {
        if (!file_ || error_) {
            return;
        }
        try {
            file_->Write(text);
        } catch (const batch::ReportFileError& e) {
            error_ = ReportProblem(e);
        }
    }

    std::optional<batch::ReportFile>& file_;
    const batch::EnglishReportWords words_;
    const batch::BatchReport report_;
    std::optional<std::string> error_;
};

int DryRun(const Invocation& c, Output& out, batch::Runner& runner, const batch::Preview& preview, const Access& access,
           std::optional<batch::ReportFile>& report) {
    const batch::Credentials account = access.account();
    const std::optional<batch::Credits> credits = runner.QueryCredits(account);
    ReportWriter lines(c, report);
    runner.Review([&](const batch::RowResult& r) {
        if (!c.json) {
            out.Write(RowLine(r) + "\n");
        }
        lines.Add(r);
    });
    const std::optional<std::string> reportError = lines.Finish();
    Json totals = TotalsJson(c, runner, preview, credits);
    if (reportError) {
        totals["report_error"] = *reportError;
    }
    out.Write(c.json ? Line(totals) : Totals(c, runner, preview, credits));
    WarnAboutCredits(preview, credits);
    if (reportError) {
        Complain(*reportError);
        return 1;
    }
    // The dry run could not check the credits: not a clean bill.
    return CreditsFailure(credits) ? 1 : 0;
}

int Send(const Invocation& c, Output& out, store::Database& db, batch::Runner& runner, const batch::Preview& preview,
         const Access& access, std::optional<batch::ReportFile>& report) {
    const batch::Credentials account = access.account();
    std::optional<batch::Credits> credits;
    if (preview.toSend > 0 || preview.waiting > 0) {
        credits = runner.QueryCredits(account);
    }
    if (!c.json) {
        out.Write(Totals(c, runner, preview, credits));
    }
    WarnAboutCredits(preview, credits);
    if ((preview.toSend > 0 || preview.waiting > 0) && !c.yes) {
        std::string question;
        if (c.date && !runner.SendsNowForPassedMoment()) {
            question =
                "Schedule " + Count(preview.toSend, "message", "messages") + " for " + *c.date + " " + *c.time + "?";
        } else if (runner.Options().content.EachAtItsMoment() && preview.sendNow == 0) {
            question = "Schedule " + Count(preview.toSend, "message", "messages") + ", each for its own moment (" +
                       ScheduledWhen(preview) + ")?";
        } else if (preview.scheduled == 0) {
            question = "Send " + Count(preview.toSend, "message", "messages") + " now?";
        } else if (preview.sendNow == 0) {
            question = "Schedule " + Count(preview.scheduled, "message", "messages") + " for " +
                       ScheduledWhen(preview) + " (outside the window now)?";
        } else {
            question = "Send " + Count(preview.sendNow, "message", "messages") + " now and schedule " +
                       std::to_string(preview.scheduled) + " for " + ScheduledWhen(preview) + "?";
        }
        if (preview.waiting > 0) {
            question = (preview.toSend == 0 ? "Keep " : question.substr(0, question.size() - 1) + " and keep ") +
                       Count(preview.waiting, "message", "messages") + " aguardando for a later run?";
        }
        if (runner.SendsNowForPassedMoment()) {
            question = "The date and time " + *c.date + " " + *c.time + " have passed. " + question;
        }
        const std::optional<bool> yes = Confirm(c.json ? Totals(c, runner, preview, credits) : "", question);
        if (!yes.has_value()) {
            throw Stop{2, "no-terminal", "batch needs --yes when there is no terminal to confirm on"};
        }
        if (!*yes) {
            throw Stop{1, "not-confirmed", "not confirmed: nothing was sent"};
        }
    }

    batch::RunSummary summary;
    int signal = 0;
    {
        ProgressLine progress;
        const Interrupts interrupts;
        batch::RunCallbacks callbacks;
        callbacks.onProgress = [&](const batch::Progress& p) { progress.Show(p); };
        summary = runner.Send(account, callbacks, interrupts.Now(), interrupts.AfterRow());
        progress.Close();
        signal = interrupts.Signal();
    }
    // A report that cannot be written leaves the summary to print all the same.
    std::optional<std::string> reportError;
    if (report) {
        ReportWriter lines(c, report);
        try {
            runner.Review([&](const batch::RowResult& r) { lines.Add(r); });
            reportError = lines.Finish();
        } catch (const std::exception& e) {  // the file changed since, the store failed: the rows went all the same
            reportError = "cannot write the report " + report->Path().string() + ": " + e.what();
        }
    }
    const store::BatchCounts& j = summary.counts;
    const batch::Progress& run = summary.progress;
    const std::vector<store::BatchRow> uncertain =
        store::Journal(db, store::Durability::ProgramKill).Rows(summary.batch.id, store::SendState::Incerto);
    if (c.json) {
        Json o = TotalsJson(c, runner, preview, credits);
        o["batch"] = summary.batch.id;
        o["requests"] = run.requests;
        o["sent"] = {
            {"enviado", run.enviado}, {"recusado", run.recusado}, {"falhou", run.falhou}, {"incerto", run.incerto}};
        o["journal"] = {{"enviado", j.enviado},
                        {"recusado", j.recusado},
                        {"falhou", j.falhou},
                        {"incerto", j.incerto},
                        {"enviando", j.enviando}};
        Json rows = Json::array();
        for (const store::BatchRow& r : uncertain) {
            rows.push_back({{"row", r.row}, {"number", Utf8(r.number)}});
        }
        o["incerto_rows"] = rows;
        o["scheduled_this_run"] = summary.scheduled;
        o["outside_window_this_run"] = summary.outsideWindow;
        o["over_limit_this_run"] = summary.overLimit;
        o["aguardando_this_run"] = summary.waiting;
        o["already_sent_this_run"] = summary.alreadySent;
        o["held_by_other_run"] = summary.heldElsewhere;
        if (summary.otherRun) {
            o["other_run"] = {{"id", summary.otherRun->id},
                              {"host", summary.otherRun->host},
                              {"pid", summary.otherRun->pid},
                              {"user", summary.otherRun->user}};
        }
        o["opted_out_this_run"] = summary.optedOut;
        o["stopped"] = summary.stopped;
        o["out_of_credits"] = summary.outOfCredits;
        o["all_sent"] = summary.AllSent();
        if (reportError) {
            o["report_error"] = *reportError;
        }
        out.Write(Line(o));
    } else {
        std::string text = "batch " + std::to_string(summary.batch.id) + ": " +
                           Count(run.requests, "request", "requests") + " this run: " + std::to_string(run.enviado) +
                           " enviado, " + std::to_string(run.recusado) + " recusado, " + std::to_string(run.falhou) +
                           " falhou, " + std::to_string(run.incerto) + " incerto" +
                           (summary.stopped ? " (stopped)" : "") + "\n";
        if (summary.outOfCredits) {
            text += "the gateway refused for lack of credits: nothing more was sent, the rows left stay to send\n";
        }
        if (summary.scheduled > 0) {
            text += Count(summary.scheduled, "request was a scheduled send", "requests were scheduled sends") +
                    " at the sending window's opening\n";
        }
        if (summary.outsideWindow > 0) {
            text += Count(summary.outsideWindow, "row was", "rows were") +
                    " outside the sending window, not sent: a run inside it sends them\n";
        }
        if (summary.overLimit > 0) {
            text += Count(summary.overLimit, "row was", "rows were") +
                    " not sent: the number had its messages for the period (limite por número)\n";
        }
        if (summary.waiting > 0) {
            text += Count(summary.waiting, "row is", "rows are") +
                    " aguardando: further ahead than the horizon, a later run or batch due hands them to the gateway\n";
        }
        if (summary.alreadySent > 0) {
            text += Count(summary.alreadySent, "row was", "rows were") +
                    " not sent: the same message went to the number before (already sent; --allow-repeat sends "
                    "them)\n";
        }
        if (summary.heldElsewhere > 0) {
            text += Count(summary.heldElsewhere, "row was", "rows were") + " not sent by this run: " +
                    (summary.otherRun ? RunName(*summary.otherRun) : std::string("another run")) +
                    " is sending them; run the batch again once it ends\n";
        }
        if (summary.optedOut > 0) {
            text += Count(summary.optedOut, "row was", "rows were") +
                    " not sent: the number was taken out (descadastrado) during the run\n";
        }
        text += "the journal: " + std::to_string(j.enviado) + " enviado, " + std::to_string(j.recusado) +
                " recusado, " + std::to_string(j.falhou) + " falhou, " + std::to_string(j.incerto) + " incerto\n";
        for (const store::BatchRow& r : uncertain) {
            text += "row " + std::to_string(r.row) + " incerto: " + Utf8(r.number) +
                    " (it may have reached the gateway; --retry-uncertain sends it again)\n";
        }
        if (summary.interrupted > 0) {
            text += Count(static_cast<std::size_t>(summary.interrupted), "row was", "rows were") +
                    " cut off by an earlier run: now incerto\n";
        }
        out.Write(text);
    }
    if (reportError) {
        Complain(*reportError);
    }
    if (signal != 0) {
        return 128 + signal;
    }
    if (reportError) {
        return 1;
    }
    return summary.AllSent() ? 0 : 3;
}

int SendFile(const Invocation& c, Output& out, const Access& access) {
    if (!c.dryRun && !c.yes && !HaveTerminal()) {
        throw Stop{2, "no-terminal", "batch needs --yes when there is no terminal to confirm on"};
    }
    store::Database db = c.dryRun ? StoreToRead() : StoreToWrite();
    Invocation resolved = c;
    if (c.templateName) {  // its text, and its --at rule unless --at says another
        try {
            const store::SavedTemplate saved = TemplateNamed(db, *c.templateName);
            resolved.templateText = saved.text;
            if (!resolved.at && saved.at) {
                resolved.at = *saved.at;
            }
        } catch (const UnknownTemplate& e) {
            throw Stop{1, "unknown-template", e.what()};
        }
    }
    batch::BatchOptions options = BatchOptionsOf(resolved);
    // The settings', shared with the window, unless the command line says.
    if (!c.gatewayTimezone) {
        if (const std::optional<std::string> zone = access.gatewayZone(); zone && batch::TimeZone::Find(*zone)) {
            options.run.gatewayZone = *zone;
        }
    }
    if (!c.horizonDays) {
        if (const std::optional<int> days = access.horizonDays(); days && *days >= 1) {
            options.run.horizon = std::chrono::days(*days);
        }
    }
    std::optional<batch::ReportFile> report = OpenReport(c, db);
    const gateway::Client client = access.client();
    batch::Runner runner(options, client, db);
    const batch::Preview preview = *runner.Plan();
    return c.dryRun ? DryRun(c, out, runner, preview, access, report)
                    : Send(c, out, db, runner, preview, access, report);
}

std::int64_t BatchIdOf(const Invocation& c) {
    const std::string& text = *c.batchId;
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
        throw Stop{2, "usage", "ID is a batch's number (see batch list), not " + text};
    }
    return std::stoll(text);
}

store::Batch FindBatch(store::Journal& journal, std::int64_t id) {
    const auto batch = journal.Get(id);
    if (!batch) {
        throw Stop{1, "no-such-batch", "there is no batch " + std::to_string(id) + " (see batch list)"};
    }
    return *batch;
}

// "aguardando" only for a batch that has such rows, as batches before it had none.
Json CountsJson(const store::BatchCounts& n) {
    Json j = {{"enviado", n.enviado},
              {"recusado", n.recusado},
              {"falhou", n.falhou},
              {"incerto", n.incerto},
              {"enviando", n.enviando}};
    if (n.aguardando > 0) {
        j["aguardando"] = n.aguardando;
    }
    return j;
}

std::string CountsText(const store::BatchCounts& n) {
    return std::to_string(n.enviado) + " enviado, " + std::to_string(n.recusado) + " recusado, " +
           std::to_string(n.falhou) + " falhou, " + std::to_string(n.incerto) + " incerto, " +
           std::to_string(n.enviando) + " enviando" +
           (n.aguardando > 0 ? ", " + std::to_string(n.aguardando) + " aguardando" : "");
}

// Of the "enviado" rows, those whose order was cancelled, said after them.
std::string CancelledText(std::size_t cancelled) {
    return cancelled == 0 ? "" : " (" + std::to_string(cancelled) + " of them cancelado)";
}

Json BatchJson(const store::Batch& b, const store::BatchCounts& n, std::size_t cancelled) {
    Json j;
    j["id"] = b.id;
    j["created"] = UtcTime(b.created);
    j["file"] = b.fileName;
    j["date"] = b.Scheduled() ? Json(b.date) : Json(nullptr);
    j["time"] = b.Scheduled() ? Json(b.time) : Json(nullptr);
    j["rows"] = b.rows;
    j["parts"] = b.parts;
    j["states"] = CountsJson(n);
    j["states"]["cancelado"] = cancelled;  // of the enviado ones
    return j;
}

int List(const Invocation& c, Output& out) {
    store::Database db = StoreToRead();
    store::Journal journal(db, store::Durability::ProgramKill);
    Json all = Json::array();
    std::string text;
    for (const store::Batch& b : journal.Batches()) {
        const store::BatchCounts n = journal.Counts(b.id);
        // Only a scheduled sending can be cancelled.
        const std::size_t cancelled = b.Scheduled() ? store::CancelledRows(db, b.id).size() : 0;
        all.push_back(BatchJson(b, n, cancelled));
        text += std::to_string(b.id) + "  " + LocalTime(b.created) + "  " + b.fileName + "  " +
                Count(static_cast<std::size_t>(b.rows), "row", "rows") + ": " + CountsText(n) +
                CancelledText(cancelled) + (b.Scheduled() ? "  scheduled for " + b.date + " " + b.time : "") + "\n";
    }
    out.Write(c.json ? Line({{"action", "batch list"}, {"batches", all}}) : text);
    return 0;
}

// The rows of a batch sent as scheduled sends of their own (outside the
// window), and their first and last moment on the gateway's clock.
struct RowsScheduled {
    std::size_t rows = 0;
    std::string first;
    std::string last;
};

RowsScheduled ScheduledRows(const store::Batch& b, const std::vector<store::BatchRow>& rows) {
    RowsScheduled scheduled;
    if (b.Scheduled()) {
        return scheduled;
    }
    const auto key = [](const std::string& moment) {  // "DD/MM/AAAA HH:MM" in its order
        return moment.size() < 16 ? moment
                                  : moment.substr(6, 4) + moment.substr(3, 2) + moment.substr(0, 2) + moment.substr(11);
    };
    for (const store::BatchRow& r : rows) {
        if (r.date.empty() || r.state != store::SendState::Enviado) {
            continue;
        }
        const std::string moment = r.date + " " + r.time;
        if (scheduled.rows++ == 0 || key(moment) < key(scheduled.first)) {
            scheduled.first = moment;
        }
        if (scheduled.rows == 1 || key(moment) > key(scheduled.last)) {
            scheduled.last = moment;
        }
    }
    return scheduled;
}

int Show(const Invocation& c, Output& out) {
    const std::int64_t id = BatchIdOf(c);
    store::Database db = StoreToRead();
    store::Journal journal(db, store::Durability::ProgramKill);
    const store::Batch b = FindBatch(journal, id);
    const store::BatchCounts n = journal.Counts(id);
    const std::vector<store::BatchRow> uncertain = journal.Rows(id, store::SendState::Incerto);
    const RowsScheduled scheduled = ScheduledRows(b, journal.Rows(id));
    const std::vector<std::int64_t> cancelled = store::CancelledRows(db, id);
    std::vector<store::BatchRow> cancelledRows;
    for (const std::int64_t row : cancelled) {
        if (auto r = journal.Row(id, row)) {
            cancelledRows.push_back(std::move(*r));
        }
    }
    if (c.json) {
        Json rows = Json::array();
        for (const store::BatchRow& r : uncertain) {
            rows.push_back({{"row", r.row},
                            {"number", Utf8(r.number)},
                            {"message", Utf8(r.message)},
                            {"failure", r.failure ? Json(gateway::to_string(*r.failure)) : Json(nullptr)}});
        }
        Json cancelado = Json::array();
        for (const store::BatchRow& r : cancelledRows) {
            cancelado.push_back({{"row", r.row}, {"number", Utf8(r.number)}, {"order", Utf8(r.order)}});
        }
        out.Write(Line({{"action", "batch show"},
                        {"batch", BatchJson(b, n, cancelled.size())},
                        {"gateway_states", GatewayStatesJson(db, id)},
                        {"incerto_rows", rows},
                        {"cancelado_rows", cancelado},
                        {"scheduled_rows", scheduled.rows},
                        {"scheduled_from", scheduled.rows > 0 ? Json(scheduled.first) : Json(nullptr)},
                        {"scheduled_to", scheduled.rows > 0 ? Json(scheduled.last) : Json(nullptr)}}));
        return 0;
    }
    std::string text = "batch " + std::to_string(b.id) + ": " + b.fileName + "\n";
    text += "created " + LocalTime(b.created) + ", " + Count(static_cast<std::size_t>(b.rows), "row", "rows") +
            " to send, " + Count(static_cast<std::size_t>(b.parts), "SMS part", "SMS parts") + ", " +
            (b.Scheduled() ? "scheduled for " + b.date + " " + b.time : "sent at once") + "\n";
    text += "enviado: " + std::to_string(n.enviado) + CancelledText(cancelled.size()) +
            "\nrecusado: " + std::to_string(n.recusado) + "\nfalhou: " + std::to_string(n.falhou) +
            "\nincerto: " + std::to_string(n.incerto) + "\nenviando: " + std::to_string(n.enviando) + "\n";
    if (n.aguardando > 0) {
        text += "aguardando: " + std::to_string(n.aguardando) +
                " (further ahead than the horizon: a later run or batch due hands them to the gateway)\n";
    }
    if (scheduled.rows > 0) {
        text += "scheduled at the sending window's opening: " + Count(scheduled.rows, "row", "rows") + ", " +
                (scheduled.first == scheduled.last ? "for " + scheduled.first
                                                   : "from " + scheduled.first + " to " + scheduled.last) +
                " (the gateway's clock)\n";
    }
    text += GatewayStatesLine(db, id);
    for (const store::BatchRow& r : uncertain) {
        const std::string why = r.failure ? Utf8(r.failureMessage) : "the run was cut off while it was being sent";
        text += "row " + std::to_string(r.row) + " incerto: " + Utf8(r.number) + ": " + why + "\n";
    }
    for (const store::BatchRow& r : cancelledRows) {
        text += "row " + std::to_string(r.row) + " cancelado: " + Utf8(r.number) + ": order " + Utf8(r.order) + "\n";
    }
    out.Write(text);
    return 0;
}

int Cancel(const Invocation& c, Output& out, const Access& access) {
    const std::int64_t id = BatchIdOf(c);
    store::Database db;
    store::Journal journal(db, store::Durability::ProgramKill);
    const store::Batch b = FindBatch(journal, id);
    if (!b.Scheduled() && journal.ScheduledOrders(id).empty()) {
        throw Stop{1, "nothing-to-cancel",
                   "batch " + std::to_string(id) + " was sent at once: it has no scheduled orders to cancel"};
    }
    const gateway::Client client = access.client();
    const batch::Credentials account = access.account();
    std::string text;
    Json orders = Json::array();
    const batch::CancelSummary summary =
        batch::CancelBatch(db, client, account, id, [&](const batch::CancelOutcome& o) {
            const std::string what = o.record.reply ? Utf8(*o.record.reply) : Utf8(o.record.failureMessage);
            text += "order " + Utf8(o.order) + ": " + (o.Cancelled() ? "cancelled" : what) + "\n";
            orders.push_back({{"order", Utf8(o.order)},
                              {"cancelled", o.Cancelled()},
                              {"reply", o.record.reply ? Json(Utf8(*o.record.reply)) : Json(nullptr)},
                              {"error", o.record.failure ? Json(Utf8(o.record.failureMessage)) : Json(nullptr)}});
        });
    if (c.json) {
        out.Write(Line({{"action", "batch cancel"},
                        {"batch", id},
                        {"orders", orders},
                        {"cancelled", summary.cancelled},
                        {"refused", summary.refused},
                        {"failed", summary.failed}}));
    } else {
        text += "batch " + std::to_string(id) + ": " + std::to_string(summary.cancelled) + " of " +
                Count(summary.orders, "order", "orders") + " cancelled\n";
        out.Write(text);
    }
    return summary.cancelled == summary.orders ? 0 : 3;
}

// optout

std::string Problem(batch::NumberProblem problem) {
    const std::string_view hint = batch::Hint(problem);
    return std::string(to_string(problem)) + (hint.empty() ? "" : ": " + std::string(hint));
}

std::string Normalized(const std::string& typed) {
    const batch::CheckedNumber checked = batch::CheckNumber(typed, true);
    if (checked.problem) {
        throw Stop{2, "invalid-number",
                   Shown(typed) + " is not a Brazilian number (" + Problem(*checked.problem) + ")"};
    }
    return checked.number;
}

// An opt-out reaches the future: the number's orders still scheduled at the
// gateway are cancelled and its "aguardando" rows dropped.
batch::OptOutReach Reach(const std::string& number, const Access& access, store::Database& db) {
    const std::optional<std::string> zone = access.gatewayZone();
    const batch::TimeZone gatewayZone =
        batch::TimeZone::Find(zone.value_or("")).value_or(batch::TimeZone::Named(batch::kDefaultGatewayZone));
    const gateway::Client client = access.client();
    return batch::ReachOptOut(db, client, access.account, number, gatewayZone, batch::SystemNow());
}

// Nothing when the number had nothing to come.
std::string ReachText(const batch::OptOutReach& r) {
    if (r.scheduled == 0 && r.dropped == 0) {
        return "";
    }
    std::string text = "; " + Count(r.cancelled, "scheduled order cancelled", "scheduled orders cancelled");
    if (r.cancelled != r.scheduled) {
        text += " (of " + std::to_string(r.scheduled) + ": " + std::to_string(r.refused) + " refused, " +
                std::to_string(r.failed) + " with no answer)";
    }
    return text + ", " +
           Count(static_cast<std::size_t>(r.dropped), "aguardando row dropped", "aguardando rows dropped");
}

int OptOut(const Invocation& c, Output& out, const Access& access) {
    store::Database db = *c.optOutAction == OptOutAction::List ? StoreToRead() : store::Database();
    store::OptOutList list(db);
    switch (*c.optOutAction) {
        case OptOutAction::Add:
        case OptOutAction::Remove: {
            const std::string number = Normalized(*c.number);
            const bool add = *c.optOutAction == OptOutAction::Add;
            const bool changed = add ? list.Add(number) : list.Remove(number);
            std::optional<batch::OptOutReach> reach;
            if (add && !c.keepScheduled) {
                reach = Reach(number, access, db);
            }
            if (c.json) {
                Json o = {{"action", add ? "optout add" : "optout remove"},
                          {"number", number},
                          {add ? "added" : "removed", changed}};
                if (reach && (reach->scheduled > 0 || reach->dropped > 0)) {
                    o["scheduled"] = reach->scheduled;
                    o["cancelled"] = reach->cancelled;
                    o["dropped"] = reach->dropped;
                }
                out.Write(Line(o));
            } else if (add) {
                out.Write(number + (changed ? " opted out" : " had opted out already") +
                          (reach ? ReachText(*reach) : std::string()) + "\n");
            } else {
                out.Write(number + (changed ? " taken off the opt-out list\n" : " was not on the opt-out list\n"));
            }
            return 0;
        }
        case OptOutAction::List: {
            const std::vector<std::string> numbers = list.List();
            if (c.json) {
                out.Write(Line({{"action", "optout list"}, {"numbers", numbers}}));
            } else {
                for (const std::string& n : numbers) {
                    out.Write(n + "\n");
                }
            }
            return 0;
        }
        case OptOutAction::Import:
            break;
    }
    std::vector<std::string> numbers;
    Json refused = Json::array();
    try {
        batch::ReadNumberList(batch::BatchFile(*c.file), [&](const batch::ListedNumber& l) {
            const batch::CheckedNumber checked = batch::CheckNumber(l.text, true);
            if (!checked.problem) {
                numbers.push_back(checked.number);
                return;
            }
            const std::string shown = Shown(l.text);
            refused.push_back({{"line", l.line}, {"text", shown}, {"problem", to_string(*checked.problem)}});
            if (!c.json) {
                Complain(*c.file + ": line " + std::to_string(l.line) + ": not a Brazilian number (" +
                         Problem(*checked.problem) + "): " + shown);
            }
        });
    } catch (const batch::CsvError& e) {
        throw Stop{1, std::string(batch::to_string(e.kind())),
                   *c.file + ": " + CsvProblem(e) + "; nothing was imported"};
    }
    const std::size_t added = list.Import(numbers);
    if (c.json) {
        out.Write(
            Line({{"action", "optout import"}, {"numbers", numbers.size()}, {"new", added}, {"refused", refused}}));
    } else {
        out.Write("imported " + Count(numbers.size(), "number", "numbers") + ", " + std::to_string(added) + " new\n");
    }
    return refused.empty() ? 0 : 3;
}

}  // namespace

int RunBatch(const Invocation& c, Output& out, const Access& access) {
    return Guarded(c, out, [&] {
        switch (c.batchAction) {
            case BatchAction::Run:
                return SendFile(c, out, access);
            case BatchAction::List:
                return List(c, out);
            case BatchAction::Show:
                return Show(c, out);
            case BatchAction::Cancel:
                return Cancel(c, out, access);
            case BatchAction::Refresh:
                return RefreshBatch(c, BatchIdOf(c), out, access);
            case BatchAction::Due:
                return RunDue(c, out, access);
        }
        return 2;
    });
}

int RunOptOut(const Invocation& c, Output& out, const Access& access) {
    return Guarded(c, out, [&] { return OptOut(c, out, access); });
}

}  // namespace cli
