#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

#include "store/templates.hpp"

class QLabel;
class QListView;
class QPushButton;

namespace app {
class TemplateLibrary;
}

// "Modelos": the saved message templates beside the batch window's
// template box. Salvar keeps the window's template under a name it asks
// for (a name taken is replaced only after a question), a click on an
// entry chooses it, Renomear and Excluir change the one selected. The
// templates are app::TemplateLibrary's; the window says what its template
// is and takes the one chosen.
class TemplatesPanel : public QWidget {
    Q_OBJECT

public:
    explicit TemplatesPanel(std::filesystem::path databasePath, QWidget* parent = nullptr);
    ~TemplatesPanel() override;

    // The window's template as it stands, asked at each save: its text and
    // its "Enviar em" rule (empty for none; nothing when the window has no
    // such field, and then a replaced template keeps its rule).
    struct Current {
        QString text;
        std::optional<QString> at;
    };
    void SetCurrent(std::function<Current()> current) { current_ = std::move(current); }

    const app::TemplateLibrary& Library() const { return *library_; }
    // The list read again from the database.
    void Reload();

public slots:
    void SaveCurrent();
    void RenameSelected();
    void RemoveSelected();

protected:
    // Shown (again), the list is read again: torpedo-cli may have changed it.
    void showEvent(QShowEvent* event) override;

signals:
    // An entry was chosen: the window fills its fields with it.
    void Chosen(const store::SavedTemplate& chosen);

private:
    void Choose(int row);
    std::optional<QString> SelectedName() const;
    void Select(const QString& name);
    void Say(const QString& text, bool problem);
    void UpdateButtons();

    app::TemplateLibrary* library_;
    QLabel* title_;
    QListView* list_;
    QPushButton* save_;
    QPushButton* rename_;
    QPushButton* remove_;
    QLabel* said_;
    std::function<Current()> current_;
};
