// Creating and showing Form1 against a plain QWidget with as many child
// widgets built in code. With --rss=form or --rss=plain it instead shows one
// and prints the process's resident memory in KiB; with --loop=form N or
// --loop=plain N it creates and shows N of them after one of each to warm
// up, for counting instructions under callgrind.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "resident_memory.hpp"
#include "ui/Unit1.hpp"

namespace {

// The same kinds and number of children as Form1, with its font, captions
// and geometry, built by hand.
std::unique_ptr<QWidget> PlainWindow() {
    auto w = std::make_unique<QWidget>();
    w->setWindowTitle(QStringLiteral("Exemplo de Envio"));
    w->setFixedSize(307, 583);
    w->setFont(QFont(QStringLiteral("Tahoma"), 8));
    const struct {
        const char* text;
        QRect geometry;
        bool selectable = false;
    } labels[] = {
        {"Quantidade de Créditos:", {12, 8, 118, 13}},
        {"QUANTIDADE", {132, 8, 66, 13}, true},
        {"Estado de Envio:", {12, 27, 81, 13}},
        {"ESTADO", {99, 27, 40, 13}, true},
        {"Resposta do Pedido:", {12, 46, 99, 13}},
        {"NUMERO", {117, 46, 43, 13}, true},
        {"Usuário:", {12, 84, 40, 13}},
        {"Senha:", {162, 84, 34, 13}},
        {"Para: ", {12, 130, 29, 13}},
        {"(DDD + Número, sem traços ou espaços)", {45, 130, 247, 13}},
        {"Mensagem:", {12, 176, 55, 13}},
        {"0 caracteres · 0 SMS", {70, 176, 222, 13}},
        {"Data Agendada", {13, 292, 75, 13}},
        {"Hora Agendada", {163, 292, 75, 13}},
    };
    for (const auto& l : labels) {
        auto* label = new QLabel(QString::fromUtf8(l.text), w.get());
        label->setGeometry(l.geometry);
        if (l.selectable) {
            label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        }
    }
    const struct {
        QRect geometry;
        const char* text;
    } edits[] = {
        {{12, 103, 127, 21}, ""},          {{162, 103, 130, 21}, ""},     {{12, 149, 280, 21}, ""},
        {{13, 312, 84, 21}, "__/__/____"}, {{163, 312, 46, 21}, "__:__"},
    };
    for (const auto& e : edits) {
        auto* edit = new QLineEdit(QString::fromLatin1(e.text), w.get());
        edit->setGeometry(e.geometry);
    }
    (new QPlainTextEdit(w.get()))->setGeometry(12, 195, 280, 82);
    for (const QRect& r : {QRect(12, 71, 280, 2), QRect(12, 351, 280, 2)}) {
        auto* rule = new QFrame(w.get());
        rule->setFrameShape(QFrame::HLine);
        rule->setGeometry(r);
    }
    const struct {
        const char* text;
        int y;
        bool bold;
    } buttons[] = {
        {"ENVIAR UM TORPEDO SMS - SEM AGENDAMENTO", 371, false},
        {"ENVIAR UM TORPEDO SMS - COM AGENDAMENTO", 415, true},
        {"CANCELAR UM AGENDAMENTO", 451, true},
        {"CONSULTAR O ESTADO DO ENVIO", 493, false},
        {"CONSULTAR CRÉDITOS", 532, false},
    };
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(b.text), w.get());
        button->setGeometry(12, b.y, 280, 35);
        if (b.bold) {
            QFont f = button->font();
            f.setBold(true);
            button->setFont(f);
        }
    }
    auto* menuButton = new QToolButton(w.get());
    menuButton->setText(QStringLiteral("☰"));
    menuButton->setGeometry(270, 6, 22, 18);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setMenu(new QMenu(w.get()));
    return w;
}

void BM_ShowForm1(benchmark::State& state) {
    for (auto _ : state) {
        {
            TForm1 form;
            form.show();  // FormShow runs from the first show event, inside show()
            benchmark::DoNotOptimize(&form);
        }
        // What the window posted (deferred deletes and the like) is handled
        // in each round, so it does not pile up.
        QCoreApplication::sendPostedEvents();
    }
}

void BM_ShowPlainWidget(benchmark::State& state) {
    for (auto _ : state) {
        {
            std::unique_ptr<QWidget> w = PlainWindow();
            w->show();
            benchmark::DoNotOptimize(w.get());
        }
        QCoreApplication::sendPostedEvents();
    }
}

}  // namespace

BENCHMARK(BM_ShowForm1)->UseRealTime();
BENCHMARK(BM_ShowPlainWidget)->UseRealTime();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        const bool form = std::strcmp(argv[i], "--loop=form") == 0;
        if (form || std::strcmp(argv[i], "--loop=plain") == 0) {
            const int rounds = std::atoi(argv[i + 1]);
            TForm1().show();
            PlainWindow()->show();
            QCoreApplication::sendPostedEvents();
            for (int round = 0; round < rounds; ++round) {
                if (form) {
                    TForm1().show();
                } else {
                    PlainWindow()->show();
                }
                QCoreApplication::sendPostedEvents();
            }
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const bool form = std::strcmp(argv[i], "--rss=form") == 0;
        if (form || std::strcmp(argv[i], "--rss=plain") == 0) {
            std::unique_ptr<QWidget> w = form ? std::make_unique<TForm1>() : PlainWindow();
            w->show();
            QCoreApplication::processEvents();
            std::printf("%ld\n", ResidentKiB());
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
