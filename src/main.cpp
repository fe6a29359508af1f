// The program body: reads the command line, creates the window, runs the loop.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/account.hpp"
#include "app/qt_texts.hpp"
#include "app/shared_store.hpp"
#include "app/texts.hpp"
#include "gateway/gateway.hpp"
#include "torpedo/version.hpp"
#include "ui/Desktop.hpp"

namespace {

// --help and --version need no display, so they get a plain application.
bool AsksForInformationOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-h", "--help", "--help-all", "-v", "--version"}) {
            if (std::strcmp(argv[i], option) == 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<QCoreApplication> app;
    if (AsksForInformationOnly(argc, argv)) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        app = std::make_unique<QApplication>(argc, argv);
    }
    QCoreApplication::setApplicationVersion(QStringLiteral(TORPEDO_VERSION));
    // Before the options are made: their help and Qt's own texts speak Portuguese.
    app::InstallQtPortuguese();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Envio de SMS pelo gateway: créditos, envio, agendamento, "
                       "cancelamento e estado."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption gatewayOption(
        QStringLiteral("gateway"),
        QStringLiteral("Endereço base do gateway (padrão: $TORPEDO_GATEWAY, senão o de torpedo.conf, senão %1).")
            .arg(QString::fromLatin1(gateway::Client::kDefaultBaseAddress.data(),
                                     static_cast<qsizetype>(gateway::Client::kDefaultBaseAddress.size()))),
        QStringLiteral("URL"));
    parser.addOption(gatewayOption);
    const QCommandLineOption historyOption(QStringLiteral("history"),
                                           QStringLiteral("Abre também o histórico de envios."));
    parser.addOption(historyOption);
    const QCommandLineOption batchOption(QStringLiteral("batch"), QStringLiteral("Abre também o envio em lote."));
    parser.addOption(batchOption);

    // Help and version come first: without a display, Qt's own options
    // (-platform ...) are unknown to the plain application they run on.
    const bool parsed = parser.parse(QCoreApplication::arguments());
    if (parser.isSet(help)) {
        parser.showHelp(0);
    }
    if (parser.isSet(version)) {
        parser.showVersion();
    }
    if (!parsed) {
        std::fprintf(stderr, "%s\n\n%s", qPrintable(parser.errorText()), qPrintable(parser.helpText()));
        return 2;
    }

    app::Settings settings;
    const std::string flag = parser.value(gatewayOption).toStdString();
    const char* environment = std::getenv("TORPEDO_GATEWAY");
    const std::optional<QString> storedGateway = settings.Gateway();
    const std::string stored = storedGateway ? storedGateway->toStdString() : std::string();
    std::string base;
    try {
        base = gateway::ResolveBaseAddress(
            parser.isSet(gatewayOption) ? std::optional<std::string_view>(flag) : std::nullopt, environment,
            storedGateway ? std::optional<std::string_view>(stored) : std::nullopt);
    } catch (const gateway::BaseAddressError& e) {
        const std::string shown = parser.isSet(gatewayOption)           ? flag
                                  : environment && *environment != '\0' ? std::string(environment)
                                                                        : stored;
        std::fprintf(stderr, "torpedo: %s\n", qPrintable(app::BaseAddressErrorText(e, shown)));
        return 2;
    }

    const app::Keyring keyring;
    app::AccountKeeper account(settings, keyring);
    // The store: TORPEDO_STORE, else the shared database chosen in the menu, else the file.
    const app::WindowStore store = app::ChooseWindowStore(settings, keyring);
    Desktop desktop(
        base, &account,
        app::HistoryRecorder::Create(store.shown.isEmpty() && !store.fromEnvironment ? std::nullopt
                                                                                     : std::optional(store.location)));
    desktop.SetStoreInUse(store.fromEnvironment || !store.shown.isEmpty() ? store.shown : QString(),
                          store.fromEnvironment);
    desktop.Main().show();
    if (parser.isSet(historyOption)) {
        desktop.ShowHistory();
    }
    if (parser.isSet(batchOption)) {
        desktop.ShowBatch();
    }
    return QCoreApplication::exec();
}
