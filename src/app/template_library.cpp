#include "app/template_library.hpp"

#include <string>
#include <utility>

#include "app/batch_texts.hpp"
#include "store/error.hpp"

namespace app {
namespace {

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The name as the store keeps it, for the window's words.
QString Trimmed(const QString& name) { return FromUtf8(store::CheckTemplateName(Utf8(name)).name); }

TemplateResult Refusal(store::TemplateProblem problem, bool renaming) {
    return {TemplateStatus::Refused, TemplateRefusedText(problem, renaming)};
}

TemplateResult Failure(const store::Error& e) { return {TemplateStatus::Failed, StoreErrorText(e)}; }

}  // namespace

TemplateLibrary::TemplateLibrary(std::filesystem::path path, QObject* parent)
    : QAbstractListModel(parent), path_(std::move(path)) {}

TemplateLibrary::~TemplateLibrary() = default;

int TemplateLibrary::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(list_.size());
}

QVariant TemplateLibrary::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const store::SavedTemplate& t = At(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return FromUtf8(t.name);
        case Qt::ToolTipRole:
            return TemplateToolTip(t);
        default:
            return {};
    }
}

store::Templates* TemplateLibrary::Open(TemplateResult& result) {
    if (!templates_) {
        try {
            db_ = std::make_unique<store::Database>(path_);
            templates_ = std::make_unique<store::Templates>(*db_);
        } catch (const store::Error& e) {
            db_.reset();
            result = Failure(e);
            return nullptr;
        }
    }
    return templates_.get();
}

bool TemplateLibrary::Reload() {
    TemplateResult result;
    std::vector<store::SavedTemplate> list;
    if (store::Templates* templates = Open(result)) {
        try {
            list = templates->List();
        } catch (const store::Error& e) {
            result = Failure(e);
        }
    }
    beginResetModel();
    list_ = std::move(list);
    endResetModel();
    problem_ = result.status == TemplateStatus::Done ? QString() : result.text;
    return problem_.isEmpty();
}

int TemplateLibrary::RowOf(const QString& name) const {
    const std::string key = Utf8(Trimmed(name));
    for (std::size_t i = 0; i < list_.size(); ++i) {
        if (list_[i].name == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TemplateResult TemplateLibrary::Changed(TemplateResult result) {
    if (!Reload()) {
        return {TemplateStatus::Failed, problem_};
    }
    return result;
}

std::optional<store::SavedTemplate> TemplateLibrary::Get(const QString& name, TemplateResult& result) {
    result = {};
    store::Templates* templates = Open(result);
    if (templates == nullptr) {
        return std::nullopt;
    }
    try {
        std::optional<store::SavedTemplate> saved = templates->Get(Utf8(name));
        if (!saved) {
            result = Changed({TemplateStatus::Unknown, TemplateUnknownText(Trimmed(name))});
        }
        return saved;
    } catch (const store::Error& e) {
        result = Failure(e);
        return std::nullopt;
    }
}

TemplateResult TemplateLibrary::Save(const QString& name, const QString& text, const std::optional<QString>& at,
                                     bool replace) {
    TemplateResult result;
    store::Templates* templates = Open(result);
    if (templates == nullptr) {
        return result;
    }
    std::optional<std::string> rule;
    if (at && !at->trimmed().isEmpty()) {
        rule = Utf8(*at);
    }
    try {
        if (!at && replace) {
            if (const std::optional<store::SavedTemplate> before = templates->Get(Utf8(name))) {
                rule = before->at;
            }
        }
        const std::string utf8 = Utf8(text);
        switch (
            templates->Add(Utf8(name), utf8, rule ? std::optional<std::string_view>(*rule) : std::nullopt, replace)) {
            case store::Templates::Saved::Added:
                return Changed({TemplateStatus::Done, TemplateSavedText(Trimmed(name), false)});
            case store::Templates::Saved::Replaced:
                return Changed({TemplateStatus::Done, TemplateSavedText(Trimmed(name), true)});
            case store::Templates::Saved::NameTaken:
                return {TemplateStatus::NameTaken, TemplateReplaceQuestion(Trimmed(name))};
        }
    } catch (const store::TemplateError& e) {
        return Refusal(e.problem(), false);
    } catch (const store::Error& e) {
        return Failure(e);
    }
    return result;
}

TemplateResult TemplateLibrary::Rename(const QString& from, const QString& to) {
    TemplateResult result;
    store::Templates* templates = Open(result);
    if (templates == nullptr) {
        return result;
    }
    try {
        switch (templates->Rename(Utf8(from), Utf8(to))) {
            case store::Templates::Renamed::Done:
                return Changed({TemplateStatus::Done, TemplateRenamedText(Trimmed(from), Trimmed(to))});
            case store::Templates::Renamed::Unknown:
                return Changed({TemplateStatus::Unknown, TemplateUnknownText(Trimmed(from))});
            case store::Templates::Renamed::NameTaken:
                return {TemplateStatus::NameTaken, TemplateNameTakenText(Trimmed(to))};
        }
    } catch (const store::TemplateError& e) {
        return Refusal(e.problem(), true);
    } catch (const store::Error& e) {
        return Failure(e);
    }
    return result;
}

TemplateResult TemplateLibrary::Remove(const QString& name) {
    TemplateResult result;
    store::Templates* templates = Open(result);
    if (templates == nullptr) {
        return result;
    }
    try {
        if (templates->Remove(Utf8(name))) {
            return Changed({TemplateStatus::Done, TemplateRemovedText(Trimmed(name))});
        }
        return Changed({TemplateStatus::Unknown, TemplateUnknownText(Trimmed(name))});
    } catch (const store::Error& e) {
        return Failure(e);
    }
}

}  // namespace app
