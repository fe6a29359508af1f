// The program body: reads the command line, creates the window, runs the loop.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gateway/gateway.hpp"
#include "ui/Unit1.hpp"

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

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Envio de SMS pelo gateway: créditos, envio, agendamento, "
                       "cancelamento e estado."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption gatewayOption(
        QStringLiteral("gateway"),
        QStringLiteral("Endereço base do gateway (padrão: $TORPEDO_GATEWAY, senão %1).")
            .arg(QString::fromLatin1(gateway::Gateway::kDefaultBaseAddress.data(),
                                     static_cast<qsizetype>(gateway::Gateway::kDefaultBaseAddress.size()))),
        QStringLiteral("URL"));
    parser.addOption(gatewayOption);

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

    std::string base(gateway::Gateway::kDefaultBaseAddress);
    if (const char* fromEnvironment = std::getenv("TORPEDO_GATEWAY"); fromEnvironment && *fromEnvironment) {
        base = fromEnvironment;
    }
    if (parser.isSet(gatewayOption)) {
        base = parser.value(gatewayOption).toStdString();
    }
    try {
        base = gateway::NormalizeBaseAddress(base);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "torpedo: %s\n", e.what());
        return 2;
    }

    TForm1 form(base);
    form.show();
    return QCoreApplication::exec();
}
