#include "app/batch_fields.hpp"

#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>

#include "app/batch_texts.hpp"
#include "app/texts.hpp"
#include "gateway/windows1252.hpp"
#include "store/database.hpp"
#include "store/error.hpp"
#include "store/opt_out.hpp"

namespace app {
namespace {

// The first column whose name holds one of `words` (as ColumnKey has it).
std::optional<std::size_t> Guess(const batch::Columns& header, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        const std::string key = batch::ColumnKey(word);
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (batch::ColumnKey(header.Names()[i]).find(key) != std::string::npos) {
                return i;
            }
        }
    }
    return std::nullopt;
}

bool Filled(const QString& masked) { return !masked.contains(u' '); }
bool Empty(const QString& masked) {
    for (const QChar c : masked) {
        if (c.isDigit() || c == u'+' || c == u'-') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::size_t> GuessNumberColumn(const batch::Columns& header) {
    return Guess(header, {"celular", "telefone", "fone", "número", "numero", "whatsapp"});
}

std::optional<std::size_t> GuessMessageColumn(const batch::Columns& header) {
    return Guess(header, {"mensagem", "texto", "msg", "sms"});
}

std::optional<batch::Rate> RateChosen(int count, std::chrono::seconds per) {
    if (count <= 0) {
        return std::nullopt;
    }
    return batch::Rate{static_cast<std::uint32_t>(count), per};
}

std::size_t RateUnitIndex(const std::optional<batch::Rate>& rate) {
    for (std::size_t i = 0; rate && i < kRateUnits.size(); ++i) {
        if (kRateUnits[i] == rate->per) {
            return i;
        }
    }
    return 0;
}

std::optional<batch::AtOffset> AtOffsetOf(const QString& typed) {
    const QString trimmed = typed.trimmed();
    if (trimmed.isEmpty()) {
        return batch::AtOffset{};
    }
    try {
        return batch::ParseAtOffset(trimmed.toStdString());
    } catch (const batch::AtOffsetError&) {
        return std::nullopt;
    }
}

std::optional<bool> ScheduleGiven(const QString& maskedDate, const QString& maskedTime) {
    if (Empty(maskedDate) && Empty(maskedTime)) {
        return false;
    }
    if (Filled(maskedDate) && Filled(maskedTime)) {
        return true;
    }
    return std::nullopt;
}

namespace {
constexpr batch::WindowPreset kPresets[] = {batch::WindowPreset::Commercial, batch::WindowPreset::StrictestStateLaw,
                                            batch::WindowPreset::Unrestricted};
}  // namespace

std::vector<WindowChoice> WindowChoices(const batch::SendingWindow& stored) {
    std::vector<WindowChoice> choices;
    for (const batch::WindowPreset preset : kPresets) {
        choices.push_back({QString::fromUtf8(batch::PresetLabel(preset)), batch::PresetWindow(preset)});
    }
    if (!batch::MatchPreset(stored)) {
        choices.push_back({CustomWindowText(stored), stored});
    }
    return choices;
}

std::size_t ChosenWindow(const batch::SendingWindow& stored) {
    const std::vector<WindowChoice> choices = WindowChoices(stored);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].window == stored) {
            return i;
        }
    }
    return 0;
}

FieldsAccount AccountOf(const QString& user, const QString& password, bool required) {
    FieldsAccount out;
    if (required && (user.isEmpty() || password.isEmpty())) {
        out.problem = NoAccountText();
        return out;
    }
    batch::Credentials account;
    for (auto [target, text, name, secret] : {std::tuple{&account.user, user, QStringLiteral("Usuário"), false},
                                              std::tuple{&account.password, password, QStringLiteral("Senha"), true}}) {
        try {
            *target = gateway::UnicodeToWindows1252(CodePoints(text));
        } catch (const gateway::EncodingError& e) {
            out.problem = EncodingErrorText(name, e.codePoint(), secret);
            return out;
        }
    }
    out.account = std::move(account);
    return out;
}

OptOutLookup::OptOutLookup(std::filesystem::path path) : path_(std::move(path)) {}

OptOutLookup::~OptOutLookup() = default;

OptedOutCheck OptOutLookup::Check() {
    if (!list_ && problem_.isEmpty()) {
        try {
            db_ = std::make_unique<store::Database>(path_);
            list_ = std::make_unique<store::OptOutList>(*db_);
        } catch (const store::Error& e) {
            problem_ = StoreErrorText(e);
        }
    }
    store::OptOutList* list = list_.get();
    if (list == nullptr) {
        return {};
    }
    return [this, list](const std::string& number) {
        try {
            return list->Contains(number);
        } catch (const store::Error& e) {
            problem_ = StoreErrorText(e);
            return false;
        }
    };
}

}  // namespace app
