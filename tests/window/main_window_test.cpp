// The main window's replies, offers and notices as the operator meets them,
// measured offscreen.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>

#include "app/account.hpp"
#include "app/qt_texts.hpp"
#include "app/texts.hpp"
#include "support/scripted_server.hpp"
#include "support/window_helpers.hpp"
#include "ui/Desktop.hpp"
#include "ui/Unit1.hpp"

using testsupport::Child;
using testsupport::ScriptedServer;

namespace {

// Runs `act` on the next popup menu once it shows, as long as the returned watch is kept.
[[nodiscard]] std::unique_ptr<QTimer> OnNextMenu(std::function<void(QMenu*)> act) {
    // The timer is also the context of its own connection, so dropping the returned pointer ends
    // the polling and frees `act` with it. Callers let `act` refer to their own locals, so the
    // watch must not outlive them.
    auto poll = std::make_unique<QTimer>();
    QObject::connect(poll.get(), &QTimer::timeout, poll.get(), [poll = poll.get(), act = std::move(act)] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || !menu->isVisible()) {
            return;
        }
        // Stops before `act` runs: `act` clicks or closes the menu, and a later tick would
        // otherwise call it again on the same menu or the next one.
        poll->stop();
        act(menu);
    });
    poll->start(10);
    return poll;
}

// The entries of the menu `w` opens on a right click, closed again.
QStringList ContextMenuEntries(QWidget* w) {
    QStringList entries;
    bool seen = false;
    // The watch has to be armed before the event is sent, because a menu opened with exec() keeps
    // sendEvent() from returning until something closes it.
    const auto watch = OnNextMenu([&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            // "&Copiar\tCtrl+C" becomes "Copiar": the shortcut goes with everything from the tab
            // on, then the '&' of the mnemonic. A separator gives "".
            entries << action->text().section(u'\t', 0, 0).remove(u'&');
        }
        seen = true;
        menu->close();
    });
    const QPoint at(4, w->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &event);
    // QVERIFY returns without a value, so it cannot stand in a function that returns a list; a
    // menu that does not come within 5 seconds gives a warning and an empty list.
    if (!QTest::qWaitFor([&] { return seen; }, 5000)) {
        qWarning("no menu");
    }
    if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 5000)) {
        qWarning("the menu stays open");
    }
    return entries;
}

// Right-clicks `w` and picks `entry` from the menu that opens, by mouse.
void PickFromContextMenu(QWidget* w, const QString& entry) {
    bool picked = false;
    const auto watch = OnNextMenu([&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->text().section(u'\t', 0, 0).remove(u'&') == entry) {
                QVERIFY2(action->isEnabled(), qPrintable(entry));
                // actionGeometry() is in the menu's own coordinates, the ones mouseClick() expects
                // for its target.
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                picked = true;
                return;
            }
        }
        // Closing the menu lets a blocking exec() return, so the test goes on to fail instead of
        // hanging.
        menu->close();
        QFAIL(qPrintable(QStringLiteral("no entry ") + entry));
    });
    const QPoint at(4, w->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &event);
    QTRY_VERIFY_WITH_TIMEOUT(picked, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() == nullptr, 5000);
}

}  // namespace

// Holds no state between slots: each test builds its own window and, where it needs one, its own
// server, so a test can be run alone by name.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void longRepliesStopBeforeTheMenuButton();
    void anotherOrderClearsThePreviousOrdersState();
    void swapWithoutAccentsFromTheKeyboardAndTheMemosMenu();
    void keyringTroubleIsSeenWithoutHoveringAndTheUserNameKept();
};

// The menu entries are looked up by their Portuguese texts, such as "Copiar" and "Colar", so Qt's
// translation has to be in place before a menu is built. A failure here keeps the other slots from
// running.
void MainWindowTest::initTestCase() { QVERIFY(app::InstallQtPortuguese()); }

void MainWindowTest::longRepliesStopBeforeTheMenuButton() {
    // The "ã" goes out as one Latin-1 byte and has to come back as the same character, since the
    // tool tip and the clipboard are compared with this string.
    const QString longLine =
        QStringLiteral("ERRO: uma resposta do gateway bem mais longa do que cabe ao lado do botão");
    ScriptedServer server(ScriptedServer::PerConnection{{
        {ScriptedServer::Send(ScriptedServer::Reply(longLine.toLatin1().toStdString()))},
        {ScriptedServer::Send(ScriptedServer::Reply(longLine.toLatin1().toStdString() + "\r\nsegunda"))},
    }});
    TForm1 form(server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QString order = QStringLiteral("9").repeated(60);
    form.UseOrder(order.toStdString());
    // The spy exists before the click, and each wait() runs the event loop until the next
    // emission, so the two queries go one after the other in the order of the server's scripts.
    QSignalSpy finished(&form, &TForm1::ActionFinished);
    form.Button1Click();
    QVERIFY(finished.wait(5000));
    form.Button2Click();
    QVERIFY(finished.wait(5000));

    const QRect button = Child<QToolButton>(form, "BtnMenu")->geometry();
    const struct {
        const char* name;
        // The text before shortening, with "\n" where the server sent "\r\n".
        QString whole;
    } replies[] = {
        {"LblQuant", longLine},
        {"LblEstado", longLine + QStringLiteral("\nsegunda")},
        {"LblPedido", order},
    };
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const auto& reply : replies) {
        auto* label = Child<QLabel>(form, reply.name);
        const QString where = QStringLiteral("%1 ends at %2, the button starts at %3")
                                  .arg(QString::fromLatin1(reply.name))
                                  .arg(label->geometry().right())
                                  .arg(button.left());
        // right() is the last column the label covers, so a strict "less than" means that the two
        // share no column.
        QVERIFY2(label->geometry().right() < button.left(), qPrintable(where));
        // Cut short where it would pass under the button; every line still shown.
        const QStringList lines = label->text().split(u'\n');
        // Shortening works line by line: "LblEstado" keeps its two lines, the first cut with "…"
        // and "segunda" left whole.
        QCOMPARE(lines.size(), reply.whole.split(u'\n').size());
        QVERIFY2(lines.front().endsWith(u'…'), qPrintable(label->text()));
        for (const QString& line : lines) {
            QVERIFY2(label->fontMetrics().horizontalAdvance(line) <= label->contentsRect().width(), qPrintable(line));
        }
        QVERIFY(label->height() >= static_cast<int>(lines.size()) * label->fontMetrics().height());
        QCOMPARE(label->toolTip(), app::WholeReplyToolTip(reply.whole));
        // Copiar and Ctrl+C give the whole reply.
        clipboard->clear();
        // The clipboard is emptied before each way of copying, so a text left by the previous one
        // cannot pass for a copy.
        PickFromContextMenu(label, QStringLiteral("Copiar"));
        QCOMPARE(clipboard->text(), reply.whole);
        clipboard->clear();
        label->setFocus(Qt::MouseFocusReason);
        // Only three characters are selected, and the shown text is a shortened one, yet the copy
        // must be the whole reply.
        label->setSelection(0, 3);
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), reply.whole);
    }

    // A reply that fits is shown whole, with no tool tip.
    form.UseOrder("1001");
    // The same label held the 60-digit order before, so this also shows that the shortening and
    // the tool tip are undone.
    auto* pedido = Child<QLabel>(form, "LblPedido");
    QCOMPARE(pedido->text(), QStringLiteral("1001"));
    QCOMPARE(pedido->toolTip(), QString());
}

// The state shown belongs to one order. It must go when the order changes, whether through
// UseOrder() or through the number in a send's reply, and stay when the same number is set again.
void MainWindowTest::anotherOrderClearsThePreviousOrdersState() {
    ScriptedServer server(ScriptedServer::PerConnection{{
        {ScriptedServer::Send(ScriptedServer::Reply("AGENDADO"))},
        {ScriptedServer::Send(ScriptedServer::Reply("ENVIADO"))},
        {ScriptedServer::Send(ScriptedServer::Reply("OK 3003"))},
    }});
    TForm1 form(server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy finished(&form, &TForm1::ActionFinished);
    auto* estado = Child<QLabel>(form, "LblEstado");
    form.UseOrder("1001");
    form.Button2Click();
    QVERIFY(finished.wait(5000));
    QCOMPARE(estado->text(), QStringLiteral("AGENDADO"));
    form.UseOrder("1001");  // the same order: its state stays
    QCOMPARE(estado->text(), QStringLiteral("AGENDADO"));
    form.UseOrder("2002");  // from the history
    QCOMPARE(estado->text(), QString());
    form.Button2Click();
    QVERIFY(finished.wait(5000));
    QCOMPARE(estado->text(), QStringLiteral("ENVIADO"));
    // A send gives a new order.
    Child<QLineEdit>(form, "EdtUsuario")->setText(QStringLiteral("demo"));
    Child<QLineEdit>(form, "EdtSenha")->setText(QStringLiteral("demo"));
    Child<QLineEdit>(form, "EdtCelular")->setText(QStringLiteral("11987654321"));
    Child<QPlainTextEdit>(form, "Memo1")->setPlainText(QStringLiteral("Oi"));
    form.Button3Click();
    QVERIFY(finished.wait(5000));
    // "OK 3003" replaces order 2002 by 3003, and with it "ENVIADO" has to go.
    QCOMPARE(Child<QLabel>(form, "LblPedido")->text(), QStringLiteral("3003"));
    QCOMPARE(estado->text(), QString());
}

void MainWindowTest::swapWithoutAccentsFromTheKeyboardAndTheMemosMenu() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* memo = Child<QPlainTextEdit>(form, "Memo1");
    // Two parts as Unicode, one without the accents.
    const QString message = QStringLiteral(
        "Olá, Maria! Sua consulta está confirmada para amanhã às 14h30 na "
        "clínica. Responda SIM para confirmar ou NÃO para remarcar.");
    // setPlainText() starts a fresh undo history, so the Ctrl+Z below can only take back the swap.
    memo->setPlainText(message);
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(memo->toPlainText(), app::WithoutAccents(message));
    // One undo brings the whole message back, so the swap has to be made as a single edit step.
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo->toPlainText(), message);

    // The memo's menu has its usual entries and the offer after them.
    const QStringList entries = ContextMenuEntries(memo->viewport());
    QVERIFY2(entries.contains(QStringLiteral("Colar")) && entries.last() == QStringLiteral("Sem acentos: 1 SMS"),
             qPrintable(entries.join(u'|')));
    PickFromContextMenu(memo->viewport(), QStringLiteral("Sem acentos: 1 SMS"));
    QCOMPARE(memo->toPlainText(), app::WithoutAccents(message));

    // Without an offer, neither the key nor the menu changes anything.
    memo->setPlainText(QStringLiteral("Olá"));
    // "Olá" is one part with or without the accent, so there is nothing to save and nothing to
    // offer.
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(memo->toPlainText(), QStringLiteral("Olá"));
    QVERIFY(!ContextMenuEntries(memo->viewport()).join(u'|').contains(u"Sem acentos"));
}

// Run by with_keyring.sh in a session whose bus is not there (see CMakeLists.txt).
void MainWindowTest::keyringTroubleIsSeenWithoutHoveringAndTheUserNameKept() {
    if (qEnvironmentVariable("TORPEDO_TEST_KEYRING") != u"no-bus") {
        QSKIP("needs the no-bus session of with_keyring.sh");
    }
    QTemporaryDir dir;
    // The settings live in the temporary directory, which goes away with the test. Settings and
    // keyring come before the account, and the account before the desktop, so each is destroyed
    // after what was built on it.
    app::Settings settings(dir.filePath(QStringLiteral("torpedo.conf")));
    settings.SetRememberAccount(true);
    settings.SetUserName(QStringLiteral("demo"));
    const app::Keyring keyring;
    app::AccountKeeper account(settings, keyring);
    Desktop desktop("http://127.0.0.1:9", &account);
    TForm1& form = desktop.Main();
    // The keyring is asked once the loop runs, never before the window is up.
    QCOMPARE(form.KeyringNotice(), QString());
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(!form.KeyringNotice().isEmpty(), 10000);
    // The user name comes from the settings and is shown even without a keyring; the password has
    // no second source and stays empty.
    QCOMPARE(Child<QLineEdit>(form, "EdtUsuario")->text(), QStringLiteral("demo"));
    QCOMPARE(Child<QLineEdit>(form, "EdtSenha")->text(), QString());
    QVERIFY2(form.KeyringNotice().contains(u"não há cofre de senhas"), qPrintable(form.KeyringNotice()));
    // A mark on the menu button, and the notice itself in the menu.
    auto* button = Child<QToolButton>(form, "BtnMenu");
    // The mark is looked up inside the button, so its geometry is in the button's coordinates and
    // can be held against rect().
    auto* mark = Child<QLabel>(*button, "MarcaCofre");
    QVERIFY(mark->isVisible());
    QVERIFY(button->rect().contains(mark->geometry()));
    const QList<QAction*> entries = form.Menu()->actions();
    QCOMPARE(entries.last()->text(), QStringLiteral("Lembrar usuário e senha"));
    // The notice sits just before the "Lembrar usuário e senha" entry, which has to remain the
    // last one.
    QCOMPARE(entries.at(entries.size() - 2)->text(), form.KeyringNotice());
}

// Supplies main() with a QApplication. The class is declared in a .cpp file, so its moc output has
// to be included below for the slots to be found.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
