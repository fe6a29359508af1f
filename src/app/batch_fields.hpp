#pragma once

#include <QString>
#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/batch_preview.hpp"
#include "batch/columns.hpp"
#include "batch/pace.hpp"
#include "batch/runner.hpp"
#include "batch/sending_window.hpp"

namespace store {
class Database;
class OptOutList;
}  // namespace store

// What the batch window's fields mean for a batch, apart from the widgets:
// the columns chosen at first, the schedule's two fields, the account, the
// opt-out list the preview checks.
namespace app {

// The origin the batch window's own requests (the credits query) are recorded with.
inline constexpr const char* kBatchOrigin = "batch";

// The number column chosen at first: the first column whose name holds
// "celular", else "telefone", "fone", "número", "numero", "whatsapp"
// (names compared as batch::ColumnKey has them).
std::optional<std::size_t> GuessNumberColumn(const batch::Columns& header);
// The column holding whole messages: "mensagem", "texto", "msg", "sms".
std::optional<std::size_t> GuessMessageColumn(const batch::Columns& header);

// The date and time fields as their masks show them ("__/__/____" when
// empty): false when both are empty (send now), true when both are
// filled, nothing for one without the other or one half typed.
std::optional<bool> ScheduleGiven(const QString& maskedDate, const QString& maskedTime);

// "Enviar em"'s offset as typed (batch::ParseAtOffset); empty is none,
// nothing for one that does not read.
std::optional<batch::AtOffset> AtOffsetOf(const QString& typed);

// One choice of "Horário permitido" and the window it stands for.
struct WindowChoice {
    QString label;
    batch::SendingWindow window;
};
// The presets, the default first; then the window the settings hold, when
// it is none of them (set by hand in the settings file), so it stays chosen.
std::vector<WindowChoice> WindowChoices(const batch::SendingWindow& stored);
// Where `stored` stands in WindowChoices(stored).
std::size_t ChosenWindow(const batch::SendingWindow& stored);

// "Limite de envios": a count (0 for none) in one of these units, as the
// window offers them (RateUnitText names them).
inline constexpr std::array<std::chrono::seconds, 3> kRateUnits = {std::chrono::seconds(1), std::chrono::minutes(1),
                                                                   std::chrono::hours(1)};
// The cap the fields say: none for a count of 0 or less.
std::optional<batch::Rate> RateChosen(int count, std::chrono::seconds per);
// Where a cap's unit stands in kRateUnits (the first for none).
std::size_t RateUnitIndex(const std::optional<batch::Rate>& rate);

// The main window's user and password as the gateway takes them
// (Windows-1252), or why not: a character Windows-1252 lacks (the
// password's not named), or, when `required`, a field left empty.
struct FieldsAccount {
    std::optional<batch::Credentials> account;
    QString problem;
};
FieldsAccount AccountOf(const QString& user, const QString& password, bool required);

// The opt-out list of the database at `path`, opened on first use. When
// the database cannot be used, Problem() says why and the check is empty.
class OptOutLookup {
public:
    explicit OptOutLookup(std::filesystem::path path);
    ~OptOutLookup();
    OptOutLookup(const OptOutLookup&) = delete;
    OptOutLookup& operator=(const OptOutLookup&) = delete;

    // The preview's check, valid while the lookup lives; a failed look-up
    // counts as not opted out, and its problem is kept.
    OptedOutCheck Check();
    const QString& Problem() const { return problem_; }

private:
    std::filesystem::path path_;
    std::unique_ptr<store::Database> db_;
    std::unique_ptr<store::OptOutList> list_;
    QString problem_;
};

}  // namespace app
