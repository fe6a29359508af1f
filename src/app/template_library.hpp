#pragma once

#include <QAbstractListModel>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "store/database.hpp"
#include "store/templates.hpp"

// The saved message templates ("Modelos") as the batch window lists them:
// store::Templates of the history database, the same ones torpedo-cli
// template keeps, read and changed from the window's thread.
namespace app {

// How a change to the templates went.
enum class TemplateStatus {
    Done,
    NameTaken,  // another template has the name: nothing changed
    Unknown,    // no template has the name (removed elsewhere meanwhile)
    Refused,    // a name, text or rule the store cannot keep
    Failed,     // the database could not be used
};
struct TemplateResult {
    TemplateStatus status = TemplateStatus::Done;
    QString text;  // what the window says: the outcome, or why not, in Portuguese
};

// A list model of the templates' names, by name as the store orders them;
// each entry's tool tip holds its text and its "Enviar em" rule.
class TemplateLibrary : public QAbstractListModel {
    Q_OBJECT

public:
    // The database at `path`, opened at the first use.
    explicit TemplateLibrary(std::filesystem::path path, QObject* parent = nullptr);
    ~TemplateLibrary() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Reads the list again (torpedo-cli may have changed it). False, with
    // Problem() saying why, when the database cannot be read; the list is
    // then empty.
    bool Reload();
    const QString& Problem() const { return problem_; }

    // The template at `row` as last read.
    const store::SavedTemplate& At(int row) const { return list_.at(static_cast<std::size_t>(row)); }
    // The row of `name` (after the store's trim), -1 when none.
    int RowOf(const QString& name) const;

    // The template `name` as the store has it now: the one chosen fills
    // the window's fields. Nothing, with `result` saying why, when it is
    // gone or the database fails.
    std::optional<store::SavedTemplate> Get(const QString& name, TemplateResult& result);
    // Keeps `text` under `name` with its rule (a blank rule is none; no
    // rule at all, from a window without the field, keeps the rule a
    // replaced template had); a name already saved is NameTaken unless
    // `replace`.
    TemplateResult Save(const QString& name, const QString& text, const std::optional<QString>& at, bool replace);
    TemplateResult Rename(const QString& from, const QString& to);
    TemplateResult Remove(const QString& name);

private:
    store::Templates* Open(TemplateResult& result);
    // After a change: the list read again, its outcome kept unless the read failed.
    TemplateResult Changed(TemplateResult result);

    std::filesystem::path path_;
    std::unique_ptr<store::Database> db_;
    std::unique_ptr<store::Templates> templates_;
    std::vector<store::SavedTemplate> list_;
    QString problem_;
};

}  // namespace app
