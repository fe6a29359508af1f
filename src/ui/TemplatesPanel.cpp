#include "ui/TemplatesPanel.hpp"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/batch_texts.hpp"
#include "app/template_library.hpp"

namespace {

// A question with its two buttons named; No is the default.
bool Ask(QWidget* parent, const QString& question, const app::Answers& answers) {
    QMessageBox box(QMessageBox::Question, parent->window()->windowTitle(), question,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(answers.yes);
    box.button(QMessageBox::No)->setText(answers.no);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> AskName(QWidget* parent, const QString& title, const QString& prompt, const QString& name) {
    bool ok = false;
    const QString typed = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, name, &ok);
    return ok ? std::optional(typed) : std::nullopt;
}

}  // namespace

TemplatesPanel::TemplatesPanel(std::filesystem::path databasePath, QWidget* parent)
    : QWidget(parent),
      library_(new app::TemplateLibrary(std::move(databasePath), this)),
      title_(new QLabel(this)),
      list_(new QListView(this)),
      save_(new QPushButton(this)),
      rename_(new QPushButton(this)),
      remove_(new QPushButton(this)),
      said_(new QLabel(this)) {
    const app::TemplatePanelTexts texts = app::TemplatePanel();
    setObjectName(QStringLiteral("PnlModelos"));
    title_->setText(texts.title);
    title_->setBuddy(list_);
    list_->setObjectName(QStringLiteral("LstModelos"));
    list_->setAccessibleName(texts.listName);
    list_->setModel(library_);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    save_->setObjectName(QStringLiteral("BtnSalvarModelo"));
    save_->setText(texts.save);
    rename_->setObjectName(QStringLiteral("BtnRenomearModelo"));
    rename_->setText(texts.rename);
    remove_->setObjectName(QStringLiteral("BtnExcluirModelo"));
    remove_->setText(texts.remove);
    said_->setObjectName(QStringLiteral("LblModelos"));
    said_->setTextFormat(Qt::PlainText);
    said_->setWordWrap(true);

    // A page of the window: the names down its left, under their title,
    // the buttons and what the last one did beside them.
    auto* right = new QVBoxLayout;
    right->addWidget(save_);
    right->addWidget(rename_);
    right->addWidget(remove_);
    right->addWidget(said_);
    right->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    // As short as the window's other pages: the names scroll.
    list_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    auto* names = new QVBoxLayout;
    names->addWidget(title_);
    names->addWidget(list_, 1);
    layout->addLayout(names, 2);
    layout->addLayout(right, 1);

    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { Choose(index.row()); });
    connect(list_, &QListView::activated, this, [this](const QModelIndex& index) { Choose(index.row()); });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TemplatesPanel::UpdateButtons);
    connect(save_, &QPushButton::clicked, this, &TemplatesPanel::SaveCurrent);
    connect(rename_, &QPushButton::clicked, this, &TemplatesPanel::RenameSelected);
    connect(remove_, &QPushButton::clicked, this, &TemplatesPanel::RemoveSelected);
    Reload();
}

TemplatesPanel::~TemplatesPanel() = default;

void TemplatesPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Reload();
}

void TemplatesPanel::Reload() {
    const std::optional<QString> selected = SelectedName();
    if (library_->Reload()) {
        list_->setToolTip(library_->rowCount() == 0 ? app::TemplatePanel().empty : QString());
        said_->clear();
    } else {
        Say(library_->Problem(), true);
    }
    if (selected) {
        Select(*selected);
    }
    UpdateButtons();
}

void TemplatesPanel::Choose(int row) {
    if (row < 0 || row >= library_->rowCount()) {
        return;
    }
    const QString name = library_->data(library_->index(row)).toString();
    app::TemplateResult result;
    // The store's text, not the list's: another program may have changed it.
    if (const std::optional<store::SavedTemplate> chosen = library_->Get(name, result)) {
        said_->clear();
        emit Chosen(*chosen);
    } else {
        Say(result.text, true);
    }
    UpdateButtons();
}

std::optional<QString> TemplatesPanel::SelectedName() const {
    const QModelIndex index = list_->currentIndex();
    if (!index.isValid() || !list_->selectionModel()->isSelected(index)) {
        return std::nullopt;
    }
    return index.data().toString();
}

void TemplatesPanel::Select(const QString& name) {
    const int row = library_->RowOf(name);
    if (row >= 0) {
        list_->setCurrentIndex(library_->index(row));
    } else {
        list_->clearSelection();
    }
}

void TemplatesPanel::Say(const QString& text, bool problem) {
    QPalette p = said_->palette();
    p.setColor(QPalette::WindowText, problem ? Qt::darkRed : palette().color(QPalette::WindowText));
    said_->setPalette(p);
    said_->setText(text);
}

void TemplatesPanel::UpdateButtons() {
    const bool selected = SelectedName().has_value();
    rename_->setEnabled(selected);
    remove_->setEnabled(selected);
}

void TemplatesPanel::SaveCurrent() {
    const Current current = current_ ? current_() : Current{};
    const app::TemplatePanelTexts texts = app::TemplatePanel();
    const std::optional<QString> name = AskName(this, texts.saveTitle, texts.namePrompt, SelectedName().value_or(""));
    if (!name) {
        return;
    }
    app::TemplateResult result = library_->Save(*name, current.text, current.at, false);
    if (result.status == app::TemplateStatus::NameTaken) {
        if (!Ask(this, result.text, app::TemplateReplaceAnswers())) {
            return;
        }
        result = library_->Save(*name, current.text, current.at, true);
    }
    Say(result.text, result.status != app::TemplateStatus::Done);
    if (result.status == app::TemplateStatus::Done) {
        Select(*name);
    }
    UpdateButtons();
}

void TemplatesPanel::RenameSelected() {
    const std::optional<QString> from = SelectedName();
    if (!from) {
        return;
    }
    const app::TemplatePanelTexts texts = app::TemplatePanel();
    const std::optional<QString> to = AskName(this, texts.renameTitle, texts.namePrompt, *from);
    if (!to) {
        return;
    }
    const app::TemplateResult result = library_->Rename(*from, *to);
    Say(result.text, result.status != app::TemplateStatus::Done);
    Select(result.status == app::TemplateStatus::Done ? *to : *from);
    UpdateButtons();
}

void TemplatesPanel::RemoveSelected() {
    const std::optional<QString> name = SelectedName();
    if (!name || !Ask(this, app::TemplateRemoveQuestion(*name), app::TemplateRemoveAnswers())) {
        return;
    }
    const app::TemplateResult result = library_->Remove(*name);
    Say(result.text, result.status != app::TemplateStatus::Done);
    list_->clearSelection();
    UpdateButtons();
}
