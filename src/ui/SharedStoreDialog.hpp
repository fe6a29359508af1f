#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>
#include <thread>

#include "app/keyring.hpp"
#include "app/settings.hpp"

namespace Ui {
class SharedStoreDialog;
}

// "Banco de dados compartilhado…": the shared database's address, a test
// of it (opened off the window's thread), and the choice the windows open
// the store from (app/shared_store.hpp). The password typed goes to the
// keyring, never to the settings.
class SharedStoreDialog : public QDialog {
    Q_OBJECT

public:
    // `inUse`: what the windows use now (the URL without password, empty
    // for the local file); `fromEnvironment`: TORPEDO_STORE gave it.
    SharedStoreDialog(QString inUse, bool fromEnvironment, QWidget* parent = nullptr,
                      app::Keyring keyring = app::Keyring());
    ~SharedStoreDialog() override;

    // Whether a test is under way.
    bool Testing() const { return testing_; }

signals:
    // A test ended: `ok` when the database was opened.
    void Tested(bool ok);
    // "Usar" or "Usar o arquivo local" kept a choice (empty: the file).
    void Chosen(const QString& url);

private:
    void Test();
    void Use();
    void UseLocal();
    // The address typed, or nothing with the problem said.
    std::optional<QString> Address();
    void Say(const QString& text);

    std::unique_ptr<Ui::SharedStoreDialog> ui_;
    app::Settings settings_;
    app::Keyring keyring_;
    bool testing_ = false;
    std::jthread probe_;
};
