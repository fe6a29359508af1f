#include "ui/SharedStoreDialog.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QPushButton>

#include "app/shared_store.hpp"
#include "app/texts.hpp"
#include "ui_SharedStoreDialog.h"

SharedStoreDialog::SharedStoreDialog(QString inUse, bool fromEnvironment, QWidget* parent, app::Keyring keyring)
    : QDialog(parent), ui_(std::make_unique<Ui::SharedStoreDialog>()), keyring_(std::move(keyring)) {
    ui_->setupUi(this);
    ui_->EdtEndereco->setText(settings_.SharedStore().value_or(QString()));
    ui_->LblEmUso->setText(app::SharedStoreInUseText(inUse, fromEnvironment));
    ui_->LblResultado->setVisible(false);
    connect(ui_->BtnTestar, &QPushButton::clicked, this, &SharedStoreDialog::Test);
    connect(ui_->BtnUsar, &QPushButton::clicked, this, &SharedStoreDialog::Use);
    connect(ui_->BtnLocal, &QPushButton::clicked, this, &SharedStoreDialog::UseLocal);
    connect(ui_->BtnFechar, &QPushButton::clicked, this, &QDialog::close);
}

// The test under way ends before the dialog goes (libpq's connect_timeout
// in the URL bounds it); its answer, queued to the dialog, goes with it.
SharedStoreDialog::~SharedStoreDialog() = default;

void SharedStoreDialog::Say(const QString& text) {
    ui_->LblResultado->setText(text);
    ui_->LblResultado->setVisible(!text.isEmpty());
}

std::optional<QString> SharedStoreDialog::Address() {
    const QString url = ui_->EdtEndereco->text().trimmed();
    if (const app::SharedAddressProblem problem = app::CheckSharedAddress(url);
        problem != app::SharedAddressProblem::None) {
        Say(app::SharedAddressProblemText(problem));
        return std::nullopt;
    }
    return url;
}

void SharedStoreDialog::Test() {
    const std::optional<QString> url = Address();
    if (!url || testing_) {
        return;
    }
    QString password = ui_->EdtSenha->text();
    if (password.isEmpty()) {
        // The one kept for it, if any; else libpq's ~/.pgpass.
        if (const app::KeyringResult kept = keyring_.Read(app::SharedStoreKeyringKey(*url));
            kept.status == app::KeyringResult::Status::Found) {
            password = kept.password;
        }
    }
    testing_ = true;
    ui_->BtnTestar->setEnabled(false);
    Say(QStringLiteral("Testando a conexão…"));
    if (probe_.joinable()) {
        probe_.join();
    }
    probe_ = std::jthread([this, location = app::WithPassword(*url, password)] {
        const app::StoreProbe probe = app::ProbeStore(location);
        QMetaObject::invokeMethod(
            this,
            [this, probe] {
                testing_ = false;
                ui_->BtnTestar->setEnabled(true);
                Say(probe.text);
                emit Tested(probe.ok);
            },
            Qt::QueuedConnection);
    });
}

void SharedStoreDialog::Use() {
    const std::optional<QString> url = Address();
    if (!url) {
        return;
    }
    QString said;
    if (const QString password = ui_->EdtSenha->text(); !password.isEmpty()) {
        const app::KeyringResult kept = keyring_.Write(app::SharedStoreKeyringKey(*url), password);
        if (!kept.Ok()) {
            said = app::SharedStorePasswordNotKeptText(kept) + QLatin1Char('\n');
        }
        ui_->EdtSenha->clear();
    }
    settings_.SetSharedStore(*url);
    settings_.Sync();
    Say(said + app::SharedStoreChosenText(*url));
    emit Chosen(*url);
}

void SharedStoreDialog::UseLocal() {
    settings_.SetSharedStore(std::nullopt);
    settings_.Sync();
    Say(app::SharedStoreChosenText(QString()));
    emit Chosen(QString());
}
