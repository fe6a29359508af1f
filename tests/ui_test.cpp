#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>

#include "support/scripted_server.hpp"
#include "ui/MaskEdit.hpp"
#include "ui/Unit1.hpp"

using testsupport::ScriptedServer;
using namespace std::chrono_literals;

namespace {

// What an error box showed before the test closed it.
struct SeenBox {
    bool seen = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    int buttons = 0;
};

// Closes the next modal message box with OK, recording what it showed.
void CloseNextBox(SeenBox& seen) {
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [&seen, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        seen = {true,        box->icon(),       box->windowTitle(),
                box->text(), box->textFormat(), static_cast<int>(box->buttons().size())};
        box->button(QMessageBox::Ok)->click();
    });
    poll->start(10);
}

template <typename T>
T* Child(QWidget& form, const char* name) {
    T* w = form.findChild<T*>(QString::fromLatin1(name));
    if (w == nullptr) {
        qFatal("no %s", name);
    }
    return w;
}

QString Target(const std::string& head) {
    const auto start = head.find(' ') + 1;
    return QString::fromStdString(head.substr(start, head.find(' ', start) - start));
}

}  // namespace

class UiTest : public QObject {
    Q_OBJECT

private slots:
    void layoutMatchesTheTable_data();
    void layoutMatchesTheTable();
    void windowAndFonts();
    void formShowEmptiesThePlaceholdersAndFocusesButton3();
    void tabOrderFollowsTheTable();
    void maskedEditsTakeDigitsSignsAndBlanksOnly();
    void separatorsComeFromTheLocale();
    void enterAndSpaceClickTheFocusedButton();
    void eachButtonRunsItsAction();
    void failedActionShowsTheBoxAndChangesNothing();
    void errorBoxText_data();
    void errorBoxText();
    void applicationTitle_data();
    void applicationTitle();
    void clickDuringARequestSendsNothing();
    void repliesShowAsPlainTextOnSeveralLines();
    void characterOutsideTheCodePageStopsTheAction();
    void closingStopsAnOutstandingRequest();
    void counterFollowsTheMessage_data();
    void counterFollowsTheMessage();
    void counterUpdatesAsTheOperatorTypes();
};

void UiTest::layoutMatchesTheTable_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("bold");
    struct Row {
        const char* name;
        const char* kind;
        QRect geometry;
        const char* caption;
        bool bold;
    };
    const Row rows[] = {
        {"Label1", "QLabel", {12, 8, 118, 13}, "Quantidade de Créditos:", false},
        {"LblQuant", "QLabel", {132, 8, 66, 13}, "QUANTIDADE", false},
        {"Label2", "QLabel", {12, 27, 81, 13}, "Estado de Envio:", false},
        {"LblEstado", "QLabel", {99, 27, 40, 13}, "ESTADO", false},
        {"Label8", "QLabel", {12, 46, 99, 13}, "Resposta do Pedido:", false},
        {"LblPedido", "QLabel", {117, 46, 43, 13}, "NUMERO", false},
        {"Panel2", "QFrame", {12, 71, 280, 2}, "", false},
        {"Label9", "QLabel", {12, 84, 40, 13}, "Usuário:", false},
        {"Label10", "QLabel", {162, 84, 34, 13}, "Senha:", false},
        {"EdtUsuario", "QLineEdit", {12, 103, 127, 21}, "", false},
        {"EdtSenha", "QLineEdit", {162, 103, 130, 21}, "", false},
        {"Label11", "QLabel", {12, 130, 29, 13}, "Para: ", false},
        {"Label4", "QLabel", {45, 130, 196, 13}, "(DDD + Número, sem traços ou espaços)", false},
        {"EdtCelular", "QLineEdit", {12, 149, 280, 21}, "", false},
        {"Label3", "QLabel", {12, 176, 55, 13}, "Mensagem:", false},
        {"Memo1", "QPlainTextEdit", {12, 195, 280, 82}, "", false},
        {"Label12", "QLabel", {13, 292, 75, 13}, "Data Agendada", false},
        {"Label13", "QLabel", {163, 292, 75, 13}, "Hora Agendada", false},
        {"MkData", "TMaskEdit", {13, 312, 84, 21}, "", false},
        {"MkHora", "TMaskEdit", {163, 312, 46, 21}, "", false},
        {"Panel1", "QFrame", {12, 351, 280, 2}, "", false},
        {"Button3", "QPushButton", {12, 371, 280, 35}, "ENVIAR UM TORPEDO SMS - SEM AGENDAMENTO", false},
        {"Button4", "QPushButton", {12, 415, 280, 35}, "ENVIAR UM TORPEDO SMS - COM AGENDAMENTO", true},
        {"Button5", "QPushButton", {12, 451, 280, 35}, "CANCELAR UM AGENDAMENTO", true},
        {"Button2", "QPushButton", {12, 493, 280, 35}, "CONSULTAR O ESTADO DO ENVIO", false},
        {"Button1", "QPushButton", {12, 532, 280, 35}, "CONSULTAR CRÉDITOS", false},
    };
    for (const Row& r : rows) {
        QTest::newRow(r.name) << QString::fromLatin1(r.kind) << r.geometry << QString::fromUtf8(r.caption) << r.bold;
    }
}

void UiTest::layoutMatchesTheTable() {
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(bool, bold);
    TForm1 form;
    auto* w = form.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w != nullptr);
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    QCOMPARE(w->parentWidget(), &form);
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->font().bold(), bold);
    QCOMPARE(w->font().pointSize(), 8);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        QCOMPARE(label->text(), caption);
        QVERIFY(!label->wordWrap());
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        QCOMPARE(button->text(), caption);
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
        QVERIFY(button->shortcut().isEmpty());
    } else if (auto* frame = qobject_cast<QFrame*>(w); frame && kind == u"QFrame") {
        QCOMPARE(frame->frameShape(), QFrame::HLine);
        QCOMPARE(frame->focusPolicy(), Qt::NoFocus);
    }
}

void UiTest::windowAndFonts() {
    TForm1 form;
    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Exemplo de Envio"));
    QCOMPARE(form.size(), QSize(307, 583));
    QCOMPARE(form.minimumSize(), QSize(307, 583));
    QCOMPARE(form.maximumSize(), QSize(307, 583));
    QCOMPARE(form.pos(), QPoint(448, 19));
    QVERIFY(!form.windowIcon().isNull());
    QCOMPARE(form.font().pointSize(), 8);
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
        QCOMPARE(QFontInfo(form.font()).family(), QStringLiteral("Tahoma"));
        QVERIFY(QFontInfo(Child<QPushButton>(form, "Button4")->font()).bold());
    }

    QCOMPARE(Child<QLineEdit>(form, "EdtSenha")->echoMode(), QLineEdit::Password);
    QCOMPARE(Child<QLineEdit>(form, "EdtUsuario")->echoMode(), QLineEdit::Normal);
    for (const char* empty : {"EdtUsuario", "EdtSenha", "EdtCelular"}) {
        QCOMPARE(Child<QLineEdit>(form, empty)->text(), QString());
    }
    auto* memo = Child<QPlainTextEdit>(form, "Memo1");
    QCOMPARE(memo->toPlainText(), QString());
    QVERIFY(memo->tabChangesFocus());

    const QChar d = TMaskEdit::DateSeparator(QLocale());
    const QChar t = TMaskEdit::TimeSeparator(QLocale());
    auto* data = Child<TMaskEdit>(form, "MkData");
    auto* hora = Child<TMaskEdit>(form, "MkHora");
    QCOMPARE(data->editMask(), QStringLiteral("##/##/####"));
    QCOMPARE(hora->editMask(), QStringLiteral("##:##"));
    QCOMPARE(data->displayText(), QStringLiteral("__%1__%1____").arg(d));
    QCOMPARE(hora->displayText(), QStringLiteral("__%1__").arg(t));
    QCOMPARE(data->MaskedText(), QStringLiteral("  %1  %1    ").arg(d));
    QCOMPARE(hora->MaskedText(), QStringLiteral("  %1  ").arg(t));
    QCOMPARE(data->maxLength(), 10);
    QCOMPARE(hora->maxLength(), 5);

    const QColor link = form.palette().color(QPalette::Link);
    for (const char* name : {"LblQuant", "LblEstado", "LblPedido", "Label4"}) {
        QCOMPARE(Child<QLabel>(form, name)->palette().color(QPalette::WindowText), link);
    }
    QVERIFY(Child<QLabel>(form, "Label1")->palette().color(QPalette::WindowText) != link);
    for (const char* name : {"LblQuant", "LblEstado", "LblPedido"}) {
        QCOMPARE(Child<QLabel>(form, name)->textFormat(), Qt::PlainText);
    }
}

void UiTest::formShowEmptiesThePlaceholdersAndFocusesButton3() {
    TForm1 form;
    QCOMPARE(Child<QLabel>(form, "LblQuant")->text(), QStringLiteral("QUANTIDADE"));
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    for (const char* name : {"LblQuant", "LblEstado", "LblPedido"}) {
        QCOMPARE(Child<QLabel>(form, name)->text(), QString());
    }
    QCOMPARE(QApplication::focusWidget(), Child<QWidget>(form, "Button3"));
}

void UiTest::tabOrderFollowsTheTable() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QStringList order;
    for (int i = 0; i < 12; ++i) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(order, (QStringList{"Button3", "EdtUsuario", "EdtSenha", "EdtCelular", "Button1", "Button2", "Memo1",
                                 "Button4", "MkData", "MkHora", "Button5", "Button3"}));
    QCOMPARE(Child<QPlainTextEdit>(form, "Memo1")->toPlainText(), QString());  // Tab left no tab behind
}

void UiTest::maskedEditsTakeDigitsSignsAndBlanksOnly() {
    TForm1 form;
    const QChar d = TMaskEdit::DateSeparator(QLocale());
    const QChar t = TMaskEdit::TimeSeparator(QLocale());
    auto* data = Child<TMaskEdit>(form, "MkData");
    auto* hora = Child<TMaskEdit>(form, "MkHora");
    QSignalSpy refusedData(data, &TMaskEdit::Refused);
    QSignalSpy refusedHora(hora, &TMaskEdit::Refused);

    QTest::keyClicks(data, QStringLiteral("25a1"));
    QCOMPARE(refusedData.count(), 1);
    QCOMPARE(data->MaskedText(), QStringLiteral("25") + d + QStringLiteral("1 ") + d + QStringLiteral("    "));
    QTest::keyClicks(data, QStringLiteral("2+- "));
    QCOMPARE(data->MaskedText(), QStringLiteral("25") + d + QStringLiteral("12") + d + QStringLiteral("+-  "));
    QCOMPARE(data->displayText(), QStringLiteral("25") + d + QStringLiteral("12") + d + QStringLiteral("+-__"));

    QTest::keyClicks(hora, QStringLiteral("1x0/3"));
    QCOMPARE(refusedHora.count(), 2);
    QCOMPARE(hora->MaskedText(), QStringLiteral("10") + t + QStringLiteral("3 "));
    QTest::keyClick(hora, Qt::Key_Backspace);
    QCOMPARE(hora->MaskedText(), QStringLiteral("10") + t + QStringLiteral("  "));
    QTest::keyClick(hora, Qt::Key_Backspace);  // over the separator: it stays
    QCOMPARE(hora->MaskedText(), QStringLiteral("10") + t + QStringLiteral("  "));
    QTest::keyClicks(hora, QStringLiteral("59"));
    QCOMPARE(hora->MaskedText(), QStringLiteral("10") + t + QStringLiteral("59"));
    QTest::keyClicks(hora, QStringLiteral("1"));  // no position left
    QCOMPARE(refusedHora.count(), 3);
    QCOMPARE(hora->MaskedText(), QStringLiteral("10") + t + QStringLiteral("59"));
    QCOMPARE(hora->MaskedText().size(), 5);

    // A click past the filled positions starts typing at the first empty one.
    auto* fresh = Child<TMaskEdit>(form, "MkData");
    QTest::keyClick(fresh, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(fresh, Qt::Key_Delete);
    QCOMPARE(fresh->MaskedText(), QStringLiteral("  ") + d + QStringLiteral("  ") + d + QStringLiteral("    "));
    QTest::mouseClick(fresh, Qt::LeftButton, {}, QPoint(fresh->width() - 4, fresh->height() / 2));
    QTest::keyClicks(fresh, QStringLiteral("3112"));
    QCOMPARE(fresh->MaskedText(), QStringLiteral("31") + d + QStringLiteral("12") + d + QStringLiteral("    "));
}

void UiTest::separatorsComeFromTheLocale() {
    QCOMPARE(TMaskEdit::DateSeparator(QLocale(QLocale::Portuguese, QLocale::Brazil)), QChar(u'/'));
    QCOMPARE(TMaskEdit::TimeSeparator(QLocale(QLocale::Portuguese, QLocale::Brazil)), QChar(u':'));
    QCOMPARE(TMaskEdit::DateSeparator(QLocale(QLocale::German, QLocale::Germany)), QChar(u'.'));
    QCOMPARE(TMaskEdit::DateSeparator(QLocale(QLocale::Dutch, QLocale::Netherlands)), QChar(u'-'));
}

void UiTest::enterAndSpaceClickTheFocusedButton() {
    ScriptedServer server({ScriptedServer::Send(ScriptedServer::Reply("OK 5"))});
    TForm1 form(server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QSignalSpy finished(&form, &TForm1::ActionFinished);
    auto* button3 = Child<QPushButton>(form, "Button3");
    QCOMPARE(QApplication::focusWidget(), button3);

    QTest::keyClick(button3, Qt::Key_Return);
    QVERIFY(finished.wait(5000));
    QTest::keyClick(button3, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(finished.wait(5000));
    QCOMPARE(QApplication::focusWidget(), button3);  // given back after the request
    QTest::keyClick(button3, Qt::Key_Space);
    QVERIFY(finished.wait(5000));
    QCOMPARE(server.connections(), 3);
    for (const std::string& head : server.requests()) {
        QVERIFY(Target(head).startsWith(u"/api/enviasms/?para="));
    }
    QCOMPARE(Child<QLabel>(form, "LblPedido")->text(), QStringLiteral("5"));
}

void UiTest::eachButtonRunsItsAction() {
    ScriptedServer server(ScriptedServer::PerConnection{{
        {ScriptedServer::Send(ScriptedServer::Reply("150"))},
        {ScriptedServer::Send(ScriptedServer::Reply("OK 9001"))},
        {ScriptedServer::Send(ScriptedServer::Reply("AGENDADO"))},
        {ScriptedServer::Send(ScriptedServer::Reply("OK 9002"))},
        {ScriptedServer::Send(ScriptedServer::Reply("OK 9002"))},
    }});
    TForm1 form(server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy finished(&form, &TForm1::ActionFinished);
    Child<QLineEdit>(form, "EdtUsuario")->setText(QStringLiteral("joão"));
    Child<QLineEdit>(form, "EdtSenha")->setText(QStringLiteral("s&n+a"));
    Child<QLineEdit>(form, "EdtCelular")->setText(QStringLiteral("11988887777"));
    Child<QPlainTextEdit>(form, "Memo1")->setPlainText(QStringLiteral("Olá\nmundo\u00A0€"));
    QTest::keyClicks(Child<TMaskEdit>(form, "MkData"), QStringLiteral("25122030"));
    QTest::keyClicks(Child<TMaskEdit>(form, "MkHora"), QStringLiteral("1030"));
    const QString d = QString::fromLatin1(QUrl::toPercentEncoding(TMaskEdit::DateSeparator(QLocale())));
    const QString t = QString::fromLatin1(QUrl::toPercentEncoding(TMaskEdit::TimeSeparator(QLocale())));

    struct Step {
        const char* button;
        const char* label;
        QString shown;
        QString target;
    };
    const QString credentials = QStringLiteral("usuario=jo%E3o&senha=s%26n%2Ba");
    const QString send = QStringLiteral("/api/enviasms/?para=11988887777&texto=Ol%E1%0D%0Amundo%A0%80&") + credentials;
    const Step steps[] = {
        {"Button1", "LblQuant", "150", "/api/consultarsaldo/?" + credentials},
        {"Button3", "LblPedido", "9001", send},
        {"Button2", "LblEstado", "AGENDADO", "/api/ConsultaEnvio/?nr_pedido=9001&" + credentials},
        {"Button4", "LblPedido", "9002", send + "&hora=10" + t.toUpper() + "30&data=25" + d + "12" + d + "2030"},
        {"Button5", "LblPedido", "9002", "/api/cancelaenvio/?" + credentials + "&nr_pedido=9002"},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        QTest::mouseClick(Child<QPushButton>(form, s.button), Qt::LeftButton);
        QVERIFY2(finished.wait(5000), s.button);
        QCOMPARE(Child<QLabel>(form, s.label)->text(), s.shown);
        QVERIFY(server.waitForRequests(i + 1));
        QCOMPARE(Target(server.requests()[i]), s.target);
    }
    QCOMPARE(form.Gateway().NumeroPedido(), std::string("9002"));
}

void UiTest::failedActionShowsTheBoxAndChangesNothing() {
    ScriptedServer server(ScriptedServer::PerConnection{{
        {ScriptedServer::Send(ScriptedServer::Reply("OK 77"))},
        {ScriptedServer::Send(ScriptedServer::Reply("<h1>no</h1>", "HTTP/1.1 404 Not Found"))},
    }});
    TForm1 form(server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy finished(&form, &TForm1::ActionFinished);
    auto* pedido = Child<QLabel>(form, "LblPedido");
    form.Button3Click();
    QVERIFY(finished.wait(5000));
    QCOMPARE(pedido->text(), QStringLiteral("77"));

    SeenBox seen;
    CloseNextBox(seen);
    form.Button3Click();
    QVERIFY(finished.wait(5000));
    QVERIFY(seen.seen);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.title, TForm1::ApplicationTitle(QCoreApplication::applicationFilePath()));
    QCOMPARE(seen.text, QStringLiteral("HTTP/1.1 404 Not Found."));
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.buttons, 1);
    QCOMPARE(pedido->text(), QStringLiteral("77"));
    QCOMPARE(form.Gateway().NumeroPedido(), std::string("77"));
    QVERIFY(!form.Busy());
    QVERIFY(Child<QPushButton>(form, "Button3")->isEnabled());
}

void UiTest::errorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("letter") << "Read Timeout"
                            << "Read Timeout.";
    QTest::newRow("full stop") << "Fim."
                               << "Fim.";
    QTest::newRow("blank") << "Fim "
                           << "Fim ";
    QTest::newRow("parenthesis") << "(x)"
                                 << "(x)";
    QTest::newRow("exclamation") << "Erro!"
                                 << "Erro!";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("hyphen") << "a-"
                            << "a-";
    QTest::newRow("slash") << "a/"
                           << "a/.";
    QTest::newRow("digit") << "HTTP/1.1 500"
                           << "HTTP/1.1 500.";
    QTest::newRow("accent") << "não"
                            << "não.";
}

void UiTest::errorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(TForm1::ErrorBoxText(message), shown);
}

void UiTest::applicationTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/torpedo"
                           << "torpedo";
    QTest::newRow("extension") << "C:/Programas/Project1.exe"
                               << "Project1";
    QTest::newRow("capitals") << "/opt/TORPEDO.BIN"
                              << "Torpedo";
    QTest::newRow("mixed") << "tOrPeDo"
                           << "torpedo";
    QTest::newRow("two stops") << "/x/a.b.c"
                               << "a";
}

void UiTest::applicationTitle() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(TForm1::ApplicationTitle(path), title);
}

void UiTest::clickDuringARequestSendsNothing() {
    ScriptedServer server({ScriptedServer::Hang()});
    TForm1 form(server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Button3Click();
    QVERIFY(server.waitForRequests(1));
    QVERIFY(form.Busy());
    QCOMPARE(form.cursor().shape(), Qt::BusyCursor);
    for (const char* name : {"Button1", "Button2", "Button3", "Button4", "Button5"}) {
        auto* b = Child<QPushButton>(form, name);
        QVERIFY(!b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton);
    }
    form.Button3Click();
    form.Button1Click();
    QTest::qWait(200);
    QCOMPARE(server.connections(), 1);
}

void UiTest::repliesShowAsPlainTextOnSeveralLines() {
    ScriptedServer server(ScriptedServer::PerConnection{{
        {ScriptedServer::Send(ScriptedServer::Reply("<b>x</b><img src=y>"))},
        {ScriptedServer::Send(ScriptedServer::Reply("linha um muito mais longa que o r\xF3tulo\r\nlinha dois\r\n"))},
    }});
    TForm1 form(server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy finished(&form, &TForm1::ActionFinished);
    auto* quant = Child<QLabel>(form, "LblQuant");
    form.Button1Click();
    QVERIFY(finished.wait(5000));
    QCOMPARE(quant->text(), QStringLiteral("<b>x</b><img src=y>"));
    QCOMPARE(quant->textFormat(), Qt::PlainText);

    form.Button1Click();
    QVERIFY(finished.wait(5000));
    QCOMPARE(quant->text(), QStringLiteral("linha um muito mais longa que o rótulo\nlinha dois\n"));
    const int line = quant->fontMetrics().height();
    QVERIFY2(quant->height() >= 2 * line, qPrintable(QString::number(quant->height())));
    QVERIFY(quant->width() > 66);  // grown, not wrapped
    QCOMPARE(quant->pos(), QPoint(132, 8));
}

void UiTest::characterOutsideTheCodePageStopsTheAction() {
    ScriptedServer server({ScriptedServer::Send(ScriptedServer::Reply("OK 1"))});
    TForm1 form(server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy finished(&form, &TForm1::ActionFinished);
    Child<QPlainTextEdit>(form, "Memo1")->setPlainText(QStringLiteral("oi \U0001F600"));
    Child<QLineEdit>(form, "EdtSenha")->setText(QStringLiteral("senha\u03A9"));

    SeenBox seen;
    CloseNextBox(seen);
    form.Button1Click();  // credits read no message, but the password is refused
    QVERIFY(seen.seen);
    QVERIFY2(seen.text.contains(u"Senha"), qPrintable(seen.text));
    QVERIFY2(!seen.text.contains(u"\u03A9") && !seen.text.contains(u"03A9"), qPrintable(seen.text));

    Child<QLineEdit>(form, "EdtSenha")->setText(QStringLiteral("senha"));
    CloseNextBox(seen);
    form.Button3Click();
    QVERIFY(seen.seen);
    QVERIFY2(seen.text.contains(u"Mensagem") && seen.text.contains(u"U+1F600"), qPrintable(seen.text));
    QVERIFY(seen.text.endsWith(u'.'));
    QCOMPARE(finished.count(), 2);
    QCOMPARE(server.connections(), 0);
    QCOMPARE(Child<QLabel>(form, "LblPedido")->text(), QString());
}

void UiTest::closingStopsAnOutstandingRequest() {
    ScriptedServer server({ScriptedServer::Hang()});
    auto form = std::make_unique<TForm1>(server.base());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->Button1Click();
    QVERIFY(server.waitForRequests(1));
    QElapsedTimer clock;
    clock.start();
    form->close();
    form.reset();  // joins the worker: the fetch must stop, not wait for its 60 s time-out
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void UiTest::counterFollowsTheMessage_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    const QString a = QStringLiteral("a");
    QTest::newRow("empty") << QString() << "0 caracteres · 0 SMS";
    QTest::newRow("one") << a << "1 caractere · 1 SMS";
    QTest::newRow("160 gsm") << a.repeated(160) << "160 caracteres · 1 SMS";
    QTest::newRow("161 gsm") << a.repeated(161) << "161 caracteres · 2 SMS";
    QTest::newRow("line break is CR LF") << "a\nb"
                                         << "4 caracteres · 1 SMS";
    QTest::newRow("extension splits at 153") << a.repeated(152) + u'€' + a.repeated(152) << "305 caracteres · 3 SMS";
    QTest::newRow("extension fits 153") << a.repeated(151) + u'€' + a.repeated(153) << "305 caracteres · 2 SMS";
    QTest::newRow("70 with ã") << a.repeated(69) + u'ã' << "70 caracteres · 1 SMS · Unicode";
    QTest::newRow("71 with ã") << a.repeated(70) + u'ã' << "71 caracteres · 2 SMS · Unicode";
    QTest::newRow("emoji across 67") << a.repeated(66) + QStringLiteral("\U0001F600") + a.repeated(66)
                                     << "133 caracteres · 3 SMS · Unicode";
}

void UiTest::counterFollowsTheMessage() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    TForm1 form;
    auto* memo = Child<QPlainTextEdit>(form, "Memo1");
    auto* counter = Child<QLabel>(form, "LblContador");
    QCOMPARE(counter->text(), TForm1::CounterText(QString()));  // as the form starts
    QVERIFY(counter->alignment() & Qt::AlignRight);
    memo->setPlainText(QStringLiteral("x"));
    memo->setPlainText(message);
    QCOMPARE(counter->text(), shown);
    QCOMPARE(counter->geometry().right() + 1, 292);
    QCOMPARE(counter->y(), 176);
    QVERIFY(counter->x() >= 12 + 55);  // clear of "Mensagem:"
    QVERIFY2(counter->fontMetrics().horizontalAdvance(shown) <= counter->width(), qPrintable(shown));
    QCOMPARE(counter->font(), Child<QLabel>(form, "Label3")->font());
}

void UiTest::counterUpdatesAsTheOperatorTypes() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* memo = Child<QPlainTextEdit>(form, "Memo1");
    QTest::keyClicks(memo, QStringLiteral("Ol"));
    QTest::sendKeyEvent(QTest::Click, memo, Qt::Key_unknown, QStringLiteral("á"), Qt::NoModifier);
    QCOMPARE(Child<QLabel>(form, "LblContador")->text(), QStringLiteral("3 caracteres · 1 SMS · Unicode"));
    QTest::keyClick(memo, Qt::Key_Backspace);
    QTest::keyClicks(memo, QStringLiteral("a"));
    QCOMPARE(Child<QLabel>(form, "LblContador")->text(), QStringLiteral("3 caracteres · 1 SMS"));
}

QTEST_MAIN(UiTest)
#include "ui_test.moc"
