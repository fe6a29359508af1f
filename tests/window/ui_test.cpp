/*
 * Drives the real TForm1 and its fields through Qt Test and checks what an operator sees, what
 * goes over the wire and what is remembered. A typical test starts a ScriptedServer with canned
 * replies, builds a form on its base address, sets fields, clicks, waits for ActionFinished and
 * then compares labels with the requests received. Helpers deal with menus and message boxes,
 * which block while open: a watch has to be armed before the click that opens them. The tests of
 * remembered accounts run only in the sessions that with_keyring.sh sets up and skip themselves
 * elsewhere.
 */
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <functional>
#include <vector>

#include "app/account.hpp"
#include "app/qt_texts.hpp"
#include "app/texts.hpp"
#include "support/scripted_server.hpp"
#include "support/window_helpers.hpp"
#include "ui/MaskEdit.hpp"
#include "ui/Unit1.hpp"

using testsupport::Child;
using testsupport::CloseNextBox;
using testsupport::ScriptedServer;
using testsupport::SeenBox;
using namespace std::chrono_literals;

namespace {

// Runs `act` on the next popup menu once it shows (a menu's exec() does not
// return until it closes), as long as the returned watch is kept.
[[nodiscard]] std::unique_ptr<QTimer> OnNextMenu(std::function<void(QMenu*)> act) {
    // The returned pointer owns the timer and, through the connection's context, the callback as
    // well. Once it is destroyed no tick can reach the caller's locals that `act` refers to.
    auto poll = std::make_unique<QTimer>();
    QObject::connect(poll.get(), &QTimer::timeout, poll.get(), [poll = poll.get(), act = std::move(act)] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // No popup, a popup that is not a menu and a menu not yet on screen are treated alike: the
        // next tick, 10 ms later, looks again.
        if (menu == nullptr || !menu->isVisible()) {
            return;
        }
        // `act` may let events run while it clicks, so the timer is stopped first and `act` runs
        // at most once.
        poll->stop();
        act(menu);
    });
    poll->start(10);
    return poll;
}

// A menu's entries as the operator reads them: no '&', no shortcut, "" for a separator.
QStringList Entries(const QMenu* menu) {
    QStringList entries;
    for (const QAction* action : menu->actions()) {
        entries << action->text().section(u'\t', 0, 0).remove(u'&');
    }
    return entries;
}

// Finds the first action whose visible text matches. A missing entry ends the whole test program
// through qFatal(), so callers need no null check and nothing follows the loop.
QAction* Entry(const QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text().section(u'\t', 0, 0).remove(u'&') == text) {
            return action;
        }
    }
    qFatal("no entry %s", qPrintable(text));
}

// Right-clicks `w` and picks `entry` from the menu that opens, by mouse.
void PickFromContextMenu(QWidget* w, const QString& entry, QStringList* seen = nullptr) {
    bool picked = false;
    const auto watch = OnNextMenu([&](QMenu* menu) {
        // Read before the click, because picking an entry closes the menu.
        if (seen != nullptr) {
            *seen = Entries(menu);
        }
        QAction* action = Entry(menu, entry);
        QVERIFY2(action->isEnabled(), qPrintable(entry));
        // The click goes to the middle of the entry's rectangle in the menu's coordinates, so the
        // menu takes the same path as for a real mouse and closes itself.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        picked = true;
    });
    // A right click as the platform reports it: the press, then the menu's event.
    const QPoint at(4, w->height() / 2);
    QTest::mousePress(w, Qt::RightButton, {}, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &event);
    // When the menu blocks, sendEvent() returns only after the watch has picked the entry, so this
    // release comes after the menu's work is done.
    QTest::mouseRelease(w, Qt::RightButton, {}, at);
    QTRY_VERIFY_WITH_TIMEOUT(picked, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() == nullptr, 5000);
}

// The pixels of `w` darker than mid-grey, as drawn in its window.
int DarkPixels(QWidget* w) {
    // The picture is in device pixels, so counts can be compared only between widgets of equal
    // size grabbed at the same scale.
    const QImage image = w->grab().toImage();
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        }
    }
    return dark;
}

// Cuts the target out of a request line: in "GET /x HTTP/1.1" the first blank is at 3, so `start`
// is 4, the next blank is at 6, and the two characters "/x" remain.
QString Target(const std::string& head) {
    const auto start = head.find(' ') + 1;
    return QString::fromStdString(head.substr(start, head.find(' ', start) - start));
}

}  // namespace

// Qt Test pairs a slot with the one of the same name ending in "_data" and runs it once for each
// row made there. The class has no members, so no window or server passes from one test to the
// next.
class UiTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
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
    void counterOffersTheSwapWithoutAccents();
    void focusStaysOutOfTheFieldsDuringARequest();
    void doubleClickOnASendSendsOnce();
    void messageTooLongForOneRequestIsRefused();
    void recordSignalCarriesWhatHappened();
    void menuOpensTheOtherWindows();
    void rememberedAccountFillsTheFieldsNextRun();
    void aRefusedPasswordNeverReplacesTheRememberedOne();
    void withoutAKeyringTheFieldsStayEmptyAndItIsSaidOnce();
    void qtOwnTextsArePortuguese();
    void pasteFillsTheMaskedPositions_data();
    void pasteFillsTheMaskedPositions();
    void maskedEditsHaveTheEditMenuAndCut();
    void boldButtonsAreVisiblyBold();
    void resultLabelsCanBeSelectedAndCopied();
    void memoShowsAScrollBarWhenTheTextDoesNotFit();
    void fieldsAreNamedForAssistiveTechnology();
    void memoFrameIsDrawnOnAllFourSides();
    void menuButtonSitsAtTheTopRight();
};

void UiTest::initTestCase() {
    // As the program does: Qt's own texts (context menus) in Portuguese.
    QVERIFY(app::InstallQtPortuguese());
}

// One row for each widget with its place, size, caption and weight. The first column of the table
// becomes the row's tag, and the test uses that tag as the object name to look up, so the names
// must match the form's exactly.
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
        // Captions hold accents and are read as UTF-8; the class names are plain ASCII.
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
    // className() gives the most derived class that has Q_OBJECT, so replacing a field by such a
    // subclass shows up here even if it looks the same.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    QCOMPARE(w->parentWidget(), &form);
    if (QTest::currentDataTag() == QByteArray("Label4")) {
        // The hint's text is wider than 196 pixels in the form's font: the
        // label keeps its place and is widened, within the fields' right
        // edge, to show the whole text.
        auto* label = qobject_cast<QLabel*>(w);
        QCOMPARE(w->pos(), geometry.topLeft());
        // The fields start at 12 and are 280 wide, so their right edge is 292. right() is the last
        // column covered, hence the + 1.
        QVERIFY(w->geometry().right() + 1 <= 292);
        QVERIFY2(w->width() >= geometry.width() && w->height() >= geometry.height(),
                 qPrintable(QString::number(w->width())));
        // The place alone would not show a cut text, so the drawn width of the caption is measured
        // against the room inside the label.
        QVERIFY2(label->fontMetrics().horizontalAdvance(caption) <= label->contentsRect().width(),
                 qPrintable(QString::number(w->width())));
    } else {
        QCOMPARE(w->geometry(), geometry);
    }
    QCOMPARE(w->font().bold(), bold);
    QCOMPARE(w->font().pointSize(), 8);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        QCOMPARE(label->text(), caption);
        QVERIFY(!label->wordWrap());
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        QCOMPARE(button->text(), caption);
        // With neither default nor autoDefault set, no button answers Return on behalf of another
        // widget. The empty shortcut also means that no caption hides a mnemonic.
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
        QVERIFY(button->shortcut().isEmpty());
    } else if (auto* frame = qobject_cast<QFrame*>(w); frame && kind == u"QFrame") {
        // QPlainTextEdit is a QFrame too, so the cast alone would bring "Memo1" here; the test on
        // `kind` leaves only the two separator lines.
        QCOMPARE(frame->frameShape(), QFrame::HLine);
        QCOMPARE(frame->focusPolicy(), Qt::NoFocus);
    }
}

void UiTest::windowAndFonts() {
    TForm1 form;
    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Exemplo de Envio"));
    // Size, minimum and maximum are equal, so the window cannot be resized and the fixed
    // coordinates of the layout table hold.
    QCOMPARE(form.size(), QSize(307, 583));
    QCOMPARE(form.minimumSize(), QSize(307, 583));
    QCOMPARE(form.maximumSize(), QSize(307, 583));
    QCOMPARE(form.pos(), QPoint(448, 19));
    QVERIFY(!form.windowIcon().isNull());
    QCOMPARE(form.font().pointSize(), 8);
    // Tahoma is not installed everywhere. Without it Qt picks a substitute, and only the point
    // size checked above can be relied on.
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
    // With this set, Tab leaves the memo instead of typing into it, which tabOrderFollowsTheTable
    // depends on.
    QVERIFY(memo->tabChangesFocus());

    // The expected texts are built from the running locale's separators, so the test holds on a
    // machine set to any language.
    const QChar d = TMaskEdit::DateSeparator(QLocale());
    const QChar t = TMaskEdit::TimeSeparator(QLocale());
    auto* data = Child<TMaskEdit>(form, "MkData");
    auto* hora = Child<TMaskEdit>(form, "MkHora");
    // editMask() keeps '/' and ':' as they are in the mask; the locale's separators appear only in
    // the texts compared below.
    QCOMPARE(data->editMask(), QStringLiteral("##/##/####"));
    QCOMPARE(hora->editMask(), QStringLiteral("##:##"));
    QCOMPARE(data->displayText(), QStringLiteral("__%1__%1____").arg(d));
    QCOMPARE(hora->displayText(), QStringLiteral("__%1__").arg(t));
    // An empty position reads as '_' in displayText() but as a blank in MaskedText(). With '/' as
    // separator the empty date is "__/__/____" in the first and "  /  /    " in the second.
    QCOMPARE(data->MaskedText(), QStringLiteral("  %1  %1    ").arg(d));
    QCOMPARE(hora->MaskedText(), QStringLiteral("  %1  ").arg(t));
    // Eight digit positions and two separators make 10; the time has four and one, so 5.
    QCOMPARE(data->maxLength(), 10);
    QCOMPARE(hora->maxLength(), 5);

    const QColor link = form.palette().color(QPalette::Link);
    for (const char* name : {"LblQuant", "LblEstado", "LblPedido", "Label4"}) {
        QCOMPARE(Child<QLabel>(form, name)->palette().color(QPalette::WindowText), link);
    }
    // The counter-check: if every label had the link colour, the loop above would pass without
    // meaning anything.
    QVERIFY(Child<QLabel>(form, "Label1")->palette().color(QPalette::WindowText) != link);
    // Replies come from the gateway, and Qt's automatic format would draw one that looks like HTML
    // as HTML.
    for (const char* name : {"LblQuant", "LblEstado", "LblPedido"}) {
        QCOMPARE(Child<QLabel>(form, name)->textFormat(), Qt::PlainText);
    }
}

void UiTest::formShowEmptiesThePlaceholdersAndFocusesButton3() {
    TForm1 form;
    // Before the first show the labels still hold their design captions, as in the layout table;
    // showing the window empties them.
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
    // Twelve widgets take the focus by Tab, so the thirteenth name has to be "Button3" again and
    // closes the circle. The three reply labels are missing because they take the focus by click
    // only.
    for (int i = 0; i < 13; ++i) {
        order << QApplication::focusWidget()->objectName();
        // The key goes to whichever widget has the focus at that moment, and the next turn records
        // where it led.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(order, (QStringList{"Button3", "EdtUsuario", "EdtSenha", "EdtCelular", "Button1", "Button2", "Memo1",
                                 "Button4", "MkData", "MkHora", "Button5", "BtnMenu", "Button3"}));
    QCOMPARE(Child<QPlainTextEdit>(form, "Memo1")->toPlainText(), QString());  // Tab left no tab behind
}

// Follows one typing session through both masks. The form is not shown, as QTest hands the keys
// straight to the widget. `Refused` counts the keys that found no place.
void UiTest::maskedEditsTakeDigitsSignsAndBlanksOnly() {
    TForm1 form;
    const QChar d = TMaskEdit::DateSeparator(QLocale());
    const QChar t = TMaskEdit::TimeSeparator(QLocale());
    auto* data = Child<TMaskEdit>(form, "MkData");
    auto* hora = Child<TMaskEdit>(form, "MkHora");
    QSignalSpy refusedData(data, &TMaskEdit::Refused);
    QSignalSpy refusedHora(hora, &TMaskEdit::Refused);

    // '2' and '5' fill the day, 'a' is refused once, and '1' steps over the separator into the
    // month.
    QTest::keyClicks(data, QStringLiteral("25a1"));
    QCOMPARE(refusedData.count(), 1);
    QCOMPARE(data->MaskedText(), QStringLiteral("25") + d + QStringLiteral("1 ") + d + QStringLiteral("    "));
    // '2' completes the month, and the two signs take the first positions of the year. The blank
    // is accepted but reads like an empty position, '_' on display and ' ' in MaskedText().
    QTest::keyClicks(data, QStringLiteral("2+- "));
    QCOMPARE(data->MaskedText(), QStringLiteral("25") + d + QStringLiteral("12") + d + QStringLiteral("+-  "));
    QCOMPARE(data->displayText(), QStringLiteral("25") + d + QStringLiteral("12") + d + QStringLiteral("+-__"));

    // 'x' and '/' are the two refusals. '1' and '0' fill the hours and '3' goes past the separator
    // to the minutes.
    QTest::keyClicks(hora, QStringLiteral("1x0/3"));
    QCOMPARE(refusedHora.count(), 2);
    QCOMPARE(hora->MaskedText(), QStringLiteral("10") + t + QStringLiteral("3 "));
    QTest::keyClick(hora, Qt::Key_Backspace);
    QCOMPARE(hora->MaskedText(), QStringLiteral("10") + t + QStringLiteral("  "));
    QTest::keyClick(hora, Qt::Key_Backspace);  // over the separator: it stays
    QCOMPARE(hora->MaskedText(), QStringLiteral("10") + t + QStringLiteral("  "));
    // The caret has gone back over the separator, yet '5' lands in the first position of the
    // minutes and leaves the hours alone.
    QTest::keyClicks(hora, QStringLiteral("59"));
    QCOMPARE(hora->MaskedText(), QStringLiteral("10") + t + QStringLiteral("59"));
    QTest::keyClicks(hora, QStringLiteral("1"));  // no position left
    QCOMPARE(refusedHora.count(), 3);
    QCOMPARE(hora->MaskedText(), QStringLiteral("10") + t + QStringLiteral("59"));
    QCOMPARE(hora->MaskedText().size(), 5);

    // A click past the filled positions starts typing at the first empty one.
    auto* fresh = Child<TMaskEdit>(form, "MkData");
    // This is the same field as `data`, not a new one. Selecting all and deleting empties the
    // digit positions and leaves the separators where they are.
    QTest::keyClick(fresh, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(fresh, Qt::Key_Delete);
    QCOMPARE(fresh->MaskedText(), QStringLiteral("  ") + d + QStringLiteral("  ") + d + QStringLiteral("    "));
    QTest::mouseClick(fresh, Qt::LeftButton, {}, QPoint(fresh->width() - 4, fresh->height() / 2));
    // The click was near the right edge, behind the last position. Without the move to the first
    // empty one, these digits would find no room or land in the year.
    QTest::keyClicks(fresh, QStringLiteral("3112"));
    QCOMPARE(fresh->MaskedText(), QStringLiteral("31") + d + QStringLiteral("12") + d + QStringLiteral("    "));
}

void UiTest::separatorsComeFromTheLocale() {
    // Fixed locales, not the machine's own, show that the separator is taken from the argument:
    // '/' for Brazil, '.' for Germany and '-' for the Netherlands.
    QCOMPARE(TMaskEdit::DateSeparator(QLocale(QLocale::Portuguese, QLocale::Brazil)), QChar(u'/'));
    QCOMPARE(TMaskEdit::TimeSeparator(QLocale(QLocale::Portuguese, QLocale::Brazil)), QChar(u':'));
    QCOMPARE(TMaskEdit::DateSeparator(QLocale(QLocale::German, QLocale::Germany)), QChar(u'.'));
    QCOMPARE(TMaskEdit::DateSeparator(QLocale(QLocale::Dutch, QLocale::Netherlands)), QChar(u'-'));
}

// The single script serves each of the three connections. Between the keys the test waits for
// ActionFinished, because a key pressed while a request is out would do nothing.
void UiTest::enterAndSpaceClickTheFocusedButton() {
    ScriptedServer server({ScriptedServer::Send(ScriptedServer::Reply("OK 5"))});
    TForm1 form(server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QSignalSpy finished(&form, &TForm1::ActionFinished);
    auto* button3 = Child<QPushButton>(form, "Button3");
    QCOMPARE(QApplication::focusWidget(), button3);

    // Return on the main block and Enter on the keypad are different key codes, so each is tried.
    // The buttons have autoDefault off, so the keys cannot work by way of that.
    QTest::keyClick(button3, Qt::Key_Return);
    QVERIFY(finished.wait(5000));
    QTest::keyClick(button3, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(finished.wait(5000));
    QCOMPARE(QApplication::focusWidget(), button3);  // given back after the request
    QTest::keyClick(button3, Qt::Key_Space);
    QVERIFY(finished.wait(5000));
    QCOMPARE(server.connections(), 3);
    for (const std::string& head : server.requests()) {
        // The number field was left empty, so "para=" is checked as a prefix and what follows is
        // left open.
        QVERIFY(Target(head).startsWith(u"/api/enviasms/?para="));
    }
    QCOMPARE(Child<QLabel>(form, "LblPedido")->text(), QStringLiteral("5"));
}

// Walks the five actions in an order that matters: the order number in one reply is used by a
// later request. Script i of the server answers step i, so a new step needs a reply at the same
// place.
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
    // In the gateway's code page "ã" is the one byte E3, so the name goes as "jo%E3o". The '&' and
    // '+' of the password would change the query's meaning if they were not escaped as %26 and
    // %2B.
    Child<QLineEdit>(form, "EdtUsuario")->setText(QStringLiteral("joão"));
    Child<QLineEdit>(form, "EdtSenha")->setText(QStringLiteral("s&n+a"));
    // Typed as people write it, sent (and kept in the history) as a batch's row is.
    Child<QLineEdit>(form, "EdtCelular")->setText(QStringLiteral("(11) 98888-7777"));
    // The line break has to go as CR LF, the no-break space as %A0 and the euro sign as %80.
    // toPlainText() turns a no-break space into a plain blank, so the %A0 shows that the message
    // is read in another way.
    Child<QPlainTextEdit>(form, "Memo1")->setPlainText(QStringLiteral("Olá\nmundo\u00A0€"));
    QTest::keyClicks(Child<TMaskEdit>(form, "MkData"), QStringLiteral("25122030"));
    QTest::keyClicks(Child<TMaskEdit>(form, "MkHora"), QStringLiteral("1030"));
    // For '/' and ':' these are %2F and %3A, so a date goes as "25%2F12%2F2030".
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
    // "Button3" leaves order 9001, which "Button2" asks about. "Button4" replaces it with 9002,
    // which "Button5" then cancels; its reply leaves the same number on the label.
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
        // Waits until i + 1 requests have been recorded, so that index i exists when it is read.
        QVERIFY(server.waitForRequests(i + 1));
        QCOMPARE(Target(server.requests()[i]), s.target);
    }
    // The number is kept in the session as well as on the label, and the two must agree.
    QCOMPARE(form.Session().NumeroPedido(), std::string("9002"));
}

// The first send succeeds so that there is an order to lose; the second one meets a 404.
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
    // The box blocks inside the wait below, so the helper that records and closes it must be armed
    // first.
    CloseNextBox(seen);
    form.Button3Click();
    QVERIFY(finished.wait(5000));
    QVERIFY(seen.seen);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.title, app::ApplicationTitle(QCoreApplication::applicationFilePath()));
    // The text is the status line with the full stop that ErrorBoxText() adds. Nothing of the
    // reply's HTML body appears in it.
    QCOMPARE(seen.text, QStringLiteral("HTTP/1.1 404 Not Found."));
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.buttons, 1);
    // The failed send must leave the order of the earlier one in place, both on the label and in
    // the session.
    QCOMPARE(pedido->text(), QStringLiteral("77"));
    QCOMPARE(form.Session().NumeroPedido(), std::string("77"));
    // A failure has to end the busy state too, or the buttons would stay disabled until the window
    // is closed.
    QVERIFY(!form.Busy());
    QVERIFY(Child<QPushButton>(form, "Button3")->isEnabled());
}

void UiTest::errorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // An empty message stays empty and does not become a lone full stop.
    QTest::newRow("empty") << ""
                           << "";
    // A message that ends in a letter, accented ones included, or in a digit gets a full stop.
    QTest::newRow("letter") << "Read Timeout"
                            << "Read Timeout.";
    QTest::newRow("full stop") << "Fim."
                               << "Fim.";
    // A final blank, bracket, exclamation mark, comma or hyphen is left as it is, like a full stop
    // already there.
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
    // The slash is the exception among the signs in this table: "a/" does get the full stop.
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
    QCOMPARE(app::ErrorBoxText(message), shown);
}

void UiTest::applicationTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    // In these rows the directory goes and so does everything from the first stop of the file name
    // on, so "/x/a.b.c" gives "a" and not "a.b".
    QTest::newRow("plain") << "/usr/bin/torpedo"
                           << "torpedo";
    QTest::newRow("extension") << "C:/Programas/Project1.exe"
                               << "Project1";
    // The first letter keeps its case and the rest is made small: "TORPEDO" becomes "Torpedo" and
    // "tOrPeDo" becomes "torpedo".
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
    QCOMPARE(app::ApplicationTitle(path), title);
}

void UiTest::clickDuringARequestSendsNothing() {
    // The server takes the request and does not answer, so the form stays busy for the rest of the
    // test.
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
        // A disabled button ignores the mouse, so this covers the operator's way in; the direct
        // calls below cover the slots themselves.
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Calling the slot passes by the disabled button, so the action itself has to refuse while a
    // request is out.
    form.Button3Click();
    form.Button1Click();
    // Gives a wrongly sent request time to arrive, as the count could otherwise be read too early.
    QTest::qWait(200);
    QCOMPARE(server.connections(), 1);
}

void UiTest::repliesShowAsPlainTextOnSeveralLines() {
    // The first reply looks like HTML and the second has two lines and a trailing line break. \xF3
    // is "ó" in the gateway's code page.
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
    // The tags are shown letter by letter, so a reply can neither format the label nor make it
    // load an image.
    QCOMPARE(quant->text(), QStringLiteral("<b>x</b><img src=y>"));
    QCOMPARE(quant->textFormat(), Qt::PlainText);

    form.Button1Click();
    QVERIFY(finished.wait(5000));
    // The first line stops before the menu button; the whole reply is in the tool tip.
    QCOMPARE(quant->toolTip(),
             app::WholeReplyToolTip(QStringLiteral("linha um muito mais longa que o rótulo\nlinha dois\n")));
    // CR LF has become "\n", the trailing break is kept, and only the first line is cut, since
    // "linha dois" fits.
    QVERIFY2(quant->text().endsWith(QStringLiteral("…\nlinha dois\n")), qPrintable(quant->text()));
    const int line = quant->fontMetrics().height();
    QVERIFY2(quant->height() >= 2 * line, qPrintable(QString::number(quant->height())));
    // 66 is the width the label has in the layout table.
    QVERIFY(quant->width() > 66);  // grown, not wrapped
    QCOMPARE(quant->pos(), QPoint(132, 8));
}

void UiTest::characterOutsideTheCodePageStopsTheAction() {
    ScriptedServer server({ScriptedServer::Send(ScriptedServer::Reply("OK 1"))});
    TForm1 form(server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy finished(&form, &TForm1::ActionFinished);
    // Both fields are wrong at once. Which of them is named depends on the action, as only the
    // sends use the message.
    Child<QPlainTextEdit>(form, "Memo1")->setPlainText(QStringLiteral("oi \U0001F600"));
    Child<QLineEdit>(form, "EdtSenha")->setText(QStringLiteral("senha\u03A9"));

    SeenBox seen;
    CloseNextBox(seen);
    form.Button1Click();  // credits read no message, but the password is refused
    // There is no wait here: the refusal happens inside the slot, so the box has been opened and
    // closed by the time Button1Click() returns.
    QVERIFY(seen.seen);
    QVERIFY2(seen.text.contains(u"Senha"), qPrintable(seen.text));
    // For the password the box names the field only. Neither the character nor its code may appear
    // on screen.
    QVERIFY2(!seen.text.contains(u"\u03A9") && !seen.text.contains(u"03A9"), qPrintable(seen.text));

    Child<QLineEdit>(form, "EdtSenha")->setText(QStringLiteral("senha"));
    CloseNextBox(seen);
    form.Button3Click();
    QVERIFY(seen.seen);
    // For the message the character is named by its code, so that the operator can find and remove
    // it.
    QVERIFY2(seen.text.contains(u"Mensagem") && seen.text.contains(u"U+1F600"), qPrintable(seen.text));
    QVERIFY(seen.text.endsWith(u'.'));
    // A lone surrogate is named as itself, not as the replacement character.
    Child<QPlainTextEdit>(form, "Memo1")->clear();
    // Half of a surrogate pair has no valid encoding. Turned into UTF-8 on the way to the box it
    // would become U+FFFD, and the operator would be told of a character that is not in the field.
    Child<QLineEdit>(form, "EdtUsuario")->setText(QStringLiteral("jo") + QChar(0xDC00));
    CloseNextBox(seen);
    form.Button1Click();
    QVERIFY(seen.seen);
    QVERIFY2(seen.text.contains(u"U+DC00") && !seen.text.contains(u"FFFD"), qPrintable(seen.text));
    // A refused action emits ActionFinished too, so whoever waits on that signal is not left
    // hanging. Three refusals were made and no connection was opened.
    QCOMPARE(finished.count(), 3);
    QCOMPARE(server.connections(), 0);
    QCOMPARE(Child<QLabel>(form, "LblPedido")->text(), QString());
}

void UiTest::closingStopsAnOutstandingRequest() {
    ScriptedServer server({ScriptedServer::Hang()});
    // Held by pointer so that the destruction can happen at a chosen line and be timed.
    auto form = std::make_unique<TForm1>(server.base());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->Button1Click();
    QVERIFY(server.waitForRequests(1));
    QElapsedTimer clock;
    clock.start();
    form->close();
    form.reset();  // joins the worker: the fetch must stop, not wait for its 60 s time-out
    // The bound lies far from the time-out it guards against, so a slow machine still passes.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

// The shown counts follow the SMS limits. In the GSM alphabet one message holds 160 units, and
// each part of a longer one 153. As Unicode the limits are 70 and 67.
void UiTest::counterFollowsTheMessage_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    const QString a = QStringLiteral("a");
    QTest::newRow("empty") << QString() << "0 caracteres · 0 SMS";
    QTest::newRow("one") << a << "1 caractere · 1 SMS";
    QTest::newRow("160 gsm") << a.repeated(160) << "160 caracteres · 1 SMS";
    QTest::newRow("161 gsm") << a.repeated(161) << "161 caracteres · 2 SMS";
    // Three characters are typed but four counted, because the line break is sent as CR and LF.
    QTest::newRow("line break is CR LF") << "a\nb"
                                         << "4 caracteres · 1 SMS";
    // The euro sign takes two GSM units that must stay together. After 152 letters only one unit
    // is left in the first part, so it moves to the second; there 2 + 152 is 154, one over 153,
    // and a third part is needed.
    QTest::newRow("extension splits at 153") << a.repeated(152) + u'€' + a.repeated(152) << "305 caracteres · 3 SMS";
    // Here 151 + 2 fills the first part exactly and the 153 letters fill the second. Both rows
    // show 305 characters, so the parts cannot be worked out from the count alone.
    QTest::newRow("extension fits 153") << a.repeated(151) + u'€' + a.repeated(153) << "305 caracteres · 2 SMS";
    // One "ã" turns the whole message to Unicode: 69 + 1 is just within the 70 of a single
    // message, and one letter more makes two parts.
    QTest::newRow("70 with ã") << a.repeated(69) + u'ã' << "70 caracteres · 1 SMS · Unicode";
    QTest::newRow("71 with ã") << a.repeated(70) + u'ã' << "71 caracteres · 2 SMS · Unicode";
    // Counted, it would cost 3 parts; the gateway's code page has no emoji, so it cannot go at all.
    QTest::newRow("emoji cannot be sent") << a.repeated(66) + QStringLiteral("\U0001F600") + a.repeated(66)
                                          << "Não pode ser enviado: “\U0001F600” (U+1F600)";
    // Half a surrogate pair cannot be drawn, so it is named by its code without the quoted
    // character.
    QTest::newRow("lone surrogate named") << a + QChar(0xD800) << "Não pode ser enviado: U+D800";
}

void UiTest::counterFollowsTheMessage() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    TForm1 form;
    auto* memo = Child<QPlainTextEdit>(form, "Memo1");
    auto* counter = Child<QLabel>(form, "LblContador");
    QCOMPARE(counter->text(), app::CounterText(QString()));  // as the form starts
    QVERIFY(counter->alignment() & Qt::AlignRight);
    // Another text goes in first, so that the row with the empty message is a change as well and
    // the counter has to follow it.
    memo->setPlainText(QStringLiteral("x"));
    memo->setPlainText(message);
    // With the "sem acentos" offer the full count moves to the tool tip.
    const bool offer = counter->textFormat() == Qt::RichText;
    QCOMPARE(offer ? counter->toolTip() : counter->text(), shown);
    // The counter ends flush with the fields, at 12 + 280, and shares its top with "Mensagem:".
    QCOMPARE(counter->geometry().right() + 1, 292);
    QCOMPARE(counter->y(), 176);
    QVERIFY(counter->x() >= 12 + 55);  // clear of "Mensagem:"
    // With the offer on, text() holds markup. The document strips it, so that only what the
    // operator reads is measured.
    QTextDocument visible;
    visible.setHtml(counter->text());
    const QString seen = offer ? visible.toPlainText() : counter->text();
    QVERIFY2(counter->fontMetrics().horizontalAdvance(seen) <= counter->width(), qPrintable(seen));
    QCOMPARE(counter->font(), Child<QLabel>(form, "Label3")->font());
}

// Follows the offer through its whole life: shown when removing accents saves parts, taken through
// the link, undone, and absent where it would bring nothing.
void UiTest::counterOffersTheSwapWithoutAccents() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* memo = Child<QPlainTextEdit>(form, "Memo1");
    auto* counter = Child<QLabel>(form, "LblContador");
    // 123 characters with accents: 2 parts as Unicode, 1 without them.
    const QString message = QStringLiteral(
        "Olá, Maria! Sua consulta está confirmada para amanhã às 14h30 na "
        "clínica. Responda SIM para confirmar ou NÃO para remarcar.");
    memo->setPlainText(message);
    // 123 characters are over the 70 of one Unicode message but under the 160 of one in the GSM
    // alphabet, hence the 2 and the 1.
    QCOMPARE(counter->textFormat(), Qt::RichText);
    QVERIFY2(counter->text().contains(u"Unicode — <a href=\"sem-acentos\">sem acentos: 1 SMS</a>"),
             qPrintable(counter->text()));
    QVERIFY2(counter->text().startsWith(u"2 SMS"), qPrintable(counter->text()));
    // Emitting the label's signal stands for a click on the link, without having to find the
    // link's pixels.
    emit counter->linkActivated(QStringLiteral("sem-acentos"));
    QCOMPARE(memo->toPlainText(), app::WithoutAccents(message));
    QVERIFY(!memo->toPlainText().contains(u'ã'));
    // The counter must follow the swap at once, back to the plain text that CounterText() gives.
    QCOMPARE(counter->text(), app::CounterText(memo->toPlainText()));
    QVERIFY2(counter->text().contains(u"1 SMS") && !counter->text().contains(u"Unicode"), qPrintable(counter->text()));
    // One step back gives the accents back.
    memo->setFocus();
    // The swap has to be one undoable edit. Replacing the text with setPlainText() would clear the
    // history and leave nothing to undo.
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo->toPlainText(), message);

    // No offer when the swap saves nothing, nor for a message that cannot go.
    memo->setPlainText(QStringLiteral("Olá"));
    QCOMPARE(counter->textFormat(), Qt::PlainText);
    // Without the accents this message would be shorter to send, but the emoji would still be in
    // it and the gateway's code page has none.
    memo->setPlainText(QString(100, u'ã') + QStringLiteral("\U0001F600"));
    QCOMPARE(counter->textFormat(), Qt::PlainText);
}

void UiTest::counterUpdatesAsTheOperatorTypes() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* memo = Child<QPlainTextEdit>(form, "Memo1");
    QTest::keyClicks(memo, QStringLiteral("Ol"));
    // The "á" is given as the text of a key event with no key code of its own, so the memo
    // receives it as typed input.
    QTest::sendKeyEvent(QTest::Click, memo, Qt::Key_unknown, QStringLiteral("á"), Qt::NoModifier);
    // "á" is not in the GSM alphabet, so three characters already count as Unicode. Replacing it
    // with "a" takes the mark away again.
    QCOMPARE(Child<QLabel>(form, "LblContador")->text(), QStringLiteral("3 caracteres · 1 SMS · Unicode"));
    QTest::keyClick(memo, Qt::Key_Backspace);
    QTest::keyClicks(memo, QStringLiteral("a"));
    QCOMPARE(Child<QLabel>(form, "LblContador")->text(), QStringLiteral("3 caracteres · 1 SMS"));
}

void UiTest::focusStaysOutOfTheFieldsDuringARequest() {
    // The pause keeps the request out long enough to look at the focus and press a key; without it
    // the reply could be in before the checks.
    ScriptedServer server({ScriptedServer::Pause(300ms), ScriptedServer::Send(ScriptedServer::Reply("OK 5"))});
    TForm1 form(server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QSignalSpy finished(&form, &TForm1::ActionFinished);
    auto* user = Child<QLineEdit>(form, "EdtUsuario");
    user->setText(QStringLiteral("demo"));
    auto* button3 = Child<QPushButton>(form, "Button3");
    QCOMPARE(QApplication::focusWidget(), button3);

    QTest::keyClick(button3, Qt::Key_Space);
    QVERIFY(form.Busy());
    // Qt moves the focus on when the focused widget is disabled, and after "Button3" the tab order
    // has "EdtUsuario". Unless the form prevents that, the next Space would be typed into the user
    // name.
    QWidget* during = QApplication::focusWidget();
    QVERIFY2(qobject_cast<QLineEdit*>(during) == nullptr && qobject_cast<QPlainTextEdit*>(during) == nullptr,
             qPrintable(during ? during->objectName() : QStringLiteral("none")));
    // An impatient key goes nowhere that holds text.
    QTest::keyClick(during != nullptr ? during : &form, Qt::Key_Space);
    QCOMPARE(user->text(), QStringLiteral("demo"));
    QVERIFY(finished.wait(5000));
    // The focus comes back once the buttons are enabled, so the keyboard can go on where it was.
    // The single connection shows that the second Space sent nothing.
    QCOMPARE(QApplication::focusWidget(), button3);
    QCOMPARE(server.connections(), 1);
}

// Clicks as a hand makes them, `gap` ms of event time apart; QTest's own
// clicks are always spaced past the double-click interval. As the platform
// does, a second press within the interval comes with a double-click event.
void Clicks(QWidget* button, int count, int gap = 40) {
    // Kept across calls, so the event time only moves forward. The first click of a call comes
    // `gap` after the last one of the call before, which lets two calls with one click each stand
    // for two clicks in a row.
    static ulong time = 1'000'000;
    const QPointF at = QRectF(button->rect()).center();
    for (int i = 0; i < count; ++i) {
        time += static_cast<ulong>(gap);
        std::vector<QEvent::Type> types = {QEvent::MouseButtonPress};
        // With two clicks 40 ms apart the events are press, release, press, double-click, release.
        // With a gap at or over the interval the double-click is left out.
        if (i > 0 && gap < QApplication::doubleClickInterval()) {
            types.push_back(QEvent::MouseButtonDblClick);
        }
        types.push_back(QEvent::MouseButtonRelease);
        for (const QEvent::Type type : types) {
            // During a release the button is no longer held, so only the other types report it as
            // down.
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent e(type, at, button->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
            e.setTimestamp(time + (type == QEvent::MouseButtonRelease ? 10 : 0));
            QApplication::sendEvent(button, &e);
        }
        QTest::qWait(20);  // the fast gateway's reply may come in between
    }
}

// Covers the guard against a send going out twice by a double-click. It must hold even when the
// reply arrives between the two presses, when the busy state no longer protects.
void UiTest::doubleClickOnASendSendsOnce() {
    ScriptedServer server({ScriptedServer::Send(ScriptedServer::Reply("OK 5"))});
    TForm1 form(server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QSignalSpy finished(&form, &TForm1::ActionFinished);
    Clicks(Child<QPushButton>(form, "Button3"), 2);
    // The first of these comes only 40 ms after the last click on "Button3" and still has to
    // count: the holding back concerns repeated clicks on the same button.
    Clicks(Child<QPushButton>(form, "Button4"), 3);
    Clicks(Child<QPushButton>(form, "Button5"), 2);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 5000);
    QTest::qWait(200);  // a second request, had one gone, would be in by now
    // Seven clicks on three buttons make three requests, one for each button.
    QCOMPARE(server.connections(), 3);

    // Clicks further apart than the interval are two requests; queries are never held back.
    for (const char* name : {"Button3", "Button1"}) {
        // The comparison is made against a std::string because two `const char*` would be compared
        // by address.
        const int gap = name == std::string("Button3") ? QApplication::doubleClickInterval() + 100 : 40;
        auto* button = Child<QPushButton>(form, name);
        Clicks(button, 1, gap);
        // Waits for the first reply, so that it is the click's timing and not the busy state that
        // decides about the second.
        QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 5000);
        Clicks(button, 1, gap);
        QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 5000);
    }
    // The three from before, two slow clicks on "Button3" and two quick ones on "Button1" make
    // seven.
    QTRY_COMPARE_WITH_TIMEOUT(server.connections(), 7, 5000);
}

void UiTest::messageTooLongForOneRequestIsRefused() {
    ScriptedServer server({ScriptedServer::Send(ScriptedServer::Reply("OK 5"))});
    TForm1 form(server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // 3000 characters of three bytes are 9000 bytes, more than the limit of 8000 even before the
    // rest of the target is added.
    Child<QPlainTextEdit>(form, "Memo1")->setPlainText(QString(3000, u'ã'));  // each goes as %E3
    SeenBox seen;
    CloseNextBox(seen);
    form.Button3Click();
    // The refusal comes from inside the slot, before a connection is made, so there is nothing to
    // wait for.
    QVERIFY(seen.seen);
    QVERIFY2(seen.text.startsWith(u"Mensagem longa demais"), qPrintable(seen.text));
    // 8000 bytes less the 44 of the rest of the target, three bytes a character.
    QVERIFY2(seen.text.contains(u"3000") && seen.text.contains(u"2652"), qPrintable(seen.text));
    QCOMPARE(server.connections(), 0);
}

void UiTest::recordSignalCarriesWhatHappened() {
    ScriptedServer server({ScriptedServer::Send(ScriptedServer::Reply("OK 42"))});
    TForm1 form(server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Listens to the runner itself and not to the form's ActionFinished, as it is the runner's
    // signal that carries the record.
    QSignalSpy records(&form.Runner(), &app::ActionRunner::Finished);
    Child<QLineEdit>(form, "EdtUsuario")->setText(QStringLiteral("demo"));
    Child<QLineEdit>(form, "EdtSenha")->setText(QStringLiteral("Segredo-1"));
    Child<QLineEdit>(form, "EdtCelular")->setText(QStringLiteral("11987654321"));
    Child<QPlainTextEdit>(form, "Memo1")->setPlainText(QStringLiteral("oi"));
    form.Button3Click();
    QVERIFY(records.wait(5000));
    // The first emission's first argument, taken out of its QVariant.
    const auto record = records.at(0).at(0).value<gateway::ActionRecord>();
    QCOMPARE(record.action, gateway::Action::SendNow);
    QCOMPARE(record.origin, std::string("window"));
    QCOMPARE(record.user, std::string("demo"));
    QCOMPARE(record.number, std::string("11987654321"));
    // The record keeps the reply as it came, "OK 42", next to the order number taken from it. A
    // missing value turns into "" and fails the comparison instead of throwing.
    QCOMPARE(record.reply.value_or(""), std::string("OK 42"));
    QCOMPARE(record.order.value_or(""), std::string("42"));
    QCOMPARE(record.parts, std::size_t{1});
    // Both are taken around a request that can be very quick, so equal times are allowed.
    QVERIFY(record.started <= record.ended);
    QCOMPARE(Child<QLabel>(form, "LblPedido")->text(), QStringLiteral("42"));
}

void UiTest::qtOwnTextsArePortuguese() {
    QLineEdit edit(QStringLiteral("texto"));
    edit.selectAll();
    // The caller owns a menu made by createStandardContextMenu(), hence the unique_ptr.
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    const QStringList entries = Entries(menu.get());
    for (const char* entry : {"Desfazer", "Recortar", "Copiar", "Colar", "Excluir", "Selecionar tudo"}) {
        // A failure prints the entries that are there, which tells an untranslated menu from one
        // with different wording.
        QVERIFY2(entries.contains(QString::fromUtf8(entry)), qPrintable(entries.join(u'|')));
    }
}

// Each row gives a pasted text, the field it goes to, the expected result and the number of
// refusals. The separators and blanks around a date are forgiven, while a character with no place
// ends the paste with one beep.
void UiTest::pasteFillsTheMaskedPositions_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("filled");  // with '/' and ':' for the locale's separators
    QTest::addColumn<int>("beeps");
    const QString d = TMaskEdit::DateSeparator(QLocale());
    struct Row {
        const char* name;
        const char* field;
        QString pasted;
        const char* filled;
        int beeps;
    };
    // A separator of any accepted kind moves on to the next group, so "1/1/2030" leaves the second
    // position of day and month empty. In "3a/12" the letter ends the paste, and "/12" is dropped
    // with no second beep. In "12:30:00" the second colon has no group to move to, so that too is
    // one beep and not three.
    const Row rows[] = {
        {"date with slashes", "MkData", "31/12/2030", "31/12/2030", 0},
        {"date with dots", "MkData", "31.12.2030", "31/12/2030", 0},
        {"date with hyphens", "MkData", "31-12-2030", "31/12/2030", 0},
        {"date with the locale's separator", "MkData", "31" + d + "12" + d + "2030", "31/12/2030", 0},
        {"date without separators", "MkData", "31122030", "31/12/2030", 0},
        {"date with blanks and a line break around", "MkData", "  31/12/2030\r\n", "31/12/2030", 0},
        {"time with a colon", "MkHora", "12:30", "12:30", 0},
        {"time with a dot", "MkHora", "12.30", "12:30", 0},
        {"time without separator", "MkHora", "1230", "12:30", 0},
        {"a time's colon stands for the date's separator", "MkData", "12:30", "12/30/    ", 0},
        {"signs are positions", "MkData", "-1/+2", "-1/+2/    ", 0},
        {"short groups leave their rest empty", "MkData", "1/1/2030", "1 /1 /2030", 0},
        {"shown empty positions stay empty", "MkHora", "12:3_", "12:3 ", 0},
        {"a letter ends the paste", "MkData", "3a/12", "3 /  /    ", 1},
        {"past the last position", "MkHora", "12:305", "12:30", 1},
        {"a separator past the last one", "MkHora", "12:30:00", "12:30", 1},
    };
    for (const Row& r : rows) {
        // The table is written with '/' and ':'; the test puts the locale's separators in when it
        // compares.
        QTest::newRow(r.name) << QString::fromLatin1(r.field) << r.pasted << QString::fromLatin1(r.filled) << r.beeps;
    }
}

void UiTest::pasteFillsTheMaskedPositions() {
    QFETCH(QString, field);
    QFETCH(QString, pasted);
    QFETCH(QString, filled);
    QFETCH(int, beeps);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The field's name is a row value, so one test body serves both the date and the time.
    auto* edit = Child<TMaskEdit>(form, qPrintable(field));
    edit->setFocus();
    // Made before the paste, because the beeps come while the key is being handled.
    QSignalSpy refused(edit, &TMaskEdit::Refused);
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    // replace() changes the string it is called on, so it works on a copy and `filled` keeps the
    // row's text.
    const QString expected = QString(filled)
                                 .replace(u'/', TMaskEdit::DateSeparator(QLocale()))
                                 .replace(u':', TMaskEdit::TimeSeparator(QLocale()));
    QCOMPARE(edit->MaskedText(), expected);
    QCOMPARE(refused.count(), beeps);
}

// One long session on the date field, each step starting from what the previous one left on the
// clipboard, in the field and in the undo history. Moving a step changes what the undo steps after
// it bring back.
void UiTest::maskedEditsHaveTheEditMenuAndCut() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QChar d = TMaskEdit::DateSeparator(QLocale());
    const auto date = [d](const char* text) { return QString::fromLatin1(text).replace(u'/', d); };
    auto* data = Child<TMaskEdit>(form, "MkData");
    QClipboard* clipboard = QGuiApplication::clipboard();
    QTest::keyClicks(data, QStringLiteral("31122030"));

    // Qt's own entries and texts, as a plain line edit has them.
    QLineEdit plain(QStringLiteral("x"));
    plain.selectAll();
    const std::unique_ptr<QMenu> standard(plain.createStandardContextMenu());
    // The mouse's paste goes through the mask: over the selected month.
    clipboard->setText(QStringLiteral("01"));
    // In "31/12/2030" the month is at positions 3 and 4.
    data->setSelection(3, 2);
    QStringList seen;
    PickFromContextMenu(data, QStringLiteral("Colar"), &seen);
    QCOMPARE(seen, Entries(standard.get()));
    QCOMPARE(data->MaskedText(), date("31/01/2030"));

    // Ctrl+X copies what is selected and empties its positions; separators stay.
    data->setSelection(3, 7);
    QTest::keyClick(data, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), date("01/2030"));
    QCOMPARE(data->MaskedText(), date("31/  /    "));
    QCOMPARE(data->displayText(), date("31/__/____"));
    // The first undo takes back the cut, the second the paste, and the redo puts the paste in
    // again: the masked field has to record its own edits one by one.
    PickFromContextMenu(data, QStringLiteral("Desfazer"));
    QCOMPARE(data->MaskedText(), date("31/01/2030"));
    QTest::keyClick(data, Qt::Key_Z, Qt::ControlModifier);  // before the paste
    QCOMPARE(data->MaskedText(), date("31/12/2030"));
    QTest::keyClick(data, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(data->MaskedText(), date("31/01/2030"));

    // The menu's cut and delete, over the whole text.
    data->selectAll();
    PickFromContextMenu(data, QStringLiteral("Recortar"));
    QCOMPARE(clipboard->text(), date("31/01/2030"));
    QCOMPARE(data->MaskedText(), date("  /  /    "));
    // What the cut copied can be pasted back with its separators and fills the same positions.
    QTest::keyClick(data, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(data->MaskedText(), date("31/01/2030"));
    // Deleting the day leaves month and year where they are; the digits behind do not move up as
    // they would in an ordinary line edit.
    data->setSelection(0, 2);
    PickFromContextMenu(data, QStringLiteral("Excluir"));
    QCOMPARE(data->MaskedText(), date("  /01/2030"));
}

// A font can report bold while the text is drawn with the regular face, so the weight is measured
// in dark pixels as well as asked for.
void UiTest::boldButtonsAreVisiblyBold() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (const char* name : {"Button4", "Button5"}) {
        auto* bold = Child<QPushButton>(form, name);
        // The same caption on the same button, in the form's regular font.
        QPushButton regular(bold->text(), &form);
        // With the same size and caption the two buttons have the same frame, so the difference in
        // dark pixels comes from the letters.
        regular.setGeometry(bold->geometry());
        regular.setFont(Child<QPushButton>(form, "Button3")->font());
        regular.show();
        QVERIFY(bold->font().bold() && !regular.font().bold());
        const int boldInk = DarkPixels(bold);
        const int regularInk = DarkPixels(&regular);
        QVERIFY2(
            boldInk * 100 > regularInk * 125,
            qPrintable(QStringLiteral("%1: %2 dark pixels bold, %3 regular").arg(name).arg(boldInk).arg(regularInk)));
    }
}

void UiTest::resultLabelsCanBeSelectedAndCopied() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    for (const char* name : {"LblQuant", "LblEstado", "LblPedido"}) {
        auto* label = Child<QLabel>(form, name);
        QCOMPARE(label->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QCOMPARE(label->focusPolicy(), Qt::ClickFocus);  // never reached by Tab
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Showing the form has emptied the labels, so one of them is given a text to select.
    form.UseOrder("1001");
    auto* pedido = Child<QLabel>(form, "LblPedido");
    // A double-click selects the word under the mouse, here the whole number, and gives the label
    // the focus that Ctrl+C needs.
    QTest::mouseDClick(pedido, Qt::LeftButton, {}, QPoint(4, pedido->height() / 2));
    QCOMPARE(pedido->selectedText(), QStringLiteral("1001"));
    QCOMPARE(QApplication::focusWidget(), pedido);
    clipboard->clear();
    QTest::keyClick(pedido, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("1001"));

    // Once clicked into, the keyboard selects too.
    QTest::keyClick(pedido, Qt::Key_Home);
    QCOMPARE(pedido->selectedText(), QString());
    QTest::keyClick(pedido, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(pedido->selectedText(), QStringLiteral("1001"));
    // The number is still on the clipboard from Ctrl+C and would hide a menu entry that copies
    // nothing.
    clipboard->clear();
    PickFromContextMenu(pedido, QStringLiteral("Copiar"));
    QCOMPARE(clipboard->text(), QStringLiteral("1001"));
    QTest::keyClick(pedido, Qt::Key_Tab);  // and Tab goes on to a field
    // A label takes the focus by click only, so Tab may not lead to the next one.
    QVERIFY(qobject_cast<QLabel*>(QApplication::focusWidget()) == nullptr);
}

void UiTest::memoShowsAScrollBarWhenTheTextDoesNotFit() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* memo = Child<QPlainTextEdit>(form, "Memo1");
    QScrollBar* bar = memo->verticalScrollBar();
    QTest::keyClicks(memo, QStringLiteral("linha 1"));
    // Gives a bar that appears by mistake time to do so. A check that retries would pass on its
    // first look and prove nothing.
    QTest::qWait(50);
    QVERIFY(!bar->isVisible());
    // Ten lines do not fit the memo's 82 pixels. Typed with Return, they also show that the bar
    // appears while the operator writes.
    for (int line = 2; line <= 10; ++line) {
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, QStringLiteral("linha %1").arg(line));
    }
    QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), 5000);
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);  // long lines wrap
    memo->setPlainText(QStringLiteral("uma linha"));
    // The bar has to go again when the text gets short, and not stay once it has been shown.
    QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), 5000);
}

// Checks what a screen reader would be told: each field is tied to its label as buddy, and its
// name is the caption without the colon, "Usuário" for "Usuário:" and "Para" for "Para: ".
void UiTest::fieldsAreNamedForAssistiveTechnology() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const struct {
        const char* field;
        const char* label;
        const char* name;
    } fields[] = {
        {"EdtUsuario", "Label9", "Usuário"},    {"EdtSenha", "Label10", "Senha"},
        {"EdtCelular", "Label11", "Para"},      {"Memo1", "Label3", "Mensagem"},
        {"MkData", "Label12", "Data Agendada"}, {"MkHora", "Label13", "Hora Agendada"},
    };
    for (const auto& f : fields) {
        auto* field = Child<QWidget>(form, f.field);
        QCOMPARE(Child<QLabel>(form, f.label)->buddy(), field);
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(field);
        QVERIFY(access != nullptr);
        QCOMPARE(access->text(QAccessible::Name), QString::fromUtf8(f.name));
        // The masked fields and the password have to count as text to edit as well, even though
        // they handle their input differently.
        QVERIFY2(access->role() == QAccessible::EditableText, f.field);
    }
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Exemplo de Envio"));
    QCOMPARE(QAccessible::queryAccessibleInterface(Child<QWidget>(form, "BtnMenu"))->text(QAccessible::Name),
             QStringLiteral("Mais opções"));
}

// Looks for the memo's frame in the picture of the whole window, where what lies around it is
// included. The arithmetic is in device pixels so that it holds at fractional scales too.
void UiTest::memoFrameIsDrawnOnAllFourSides() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* memo = Child<QPlainTextEdit>(form, "Memo1");
    const QImage image = form.grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {  // the runs at 125 % and 200 %
        // Makes sure that a scaled run is really drawn at that scale, as it would otherwise repeat
        // the run at 100 %.
        QCOMPARE(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    }
    // Clearly darker than both the window around and the memo's inside.
    const int light =
        qMin(qGray(form.palette().color(QPalette::Window).rgb()), qGray(memo->palette().color(QPalette::Base).rgb()));
    const auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < light - 20; };
    // The memo's edges in device pixels, and how many pixels one of its own is.
    const QRectF edges(QPointF(memo->geometry().topLeft()) * ratio, QSizeF(memo->size()) * ratio);
    // How many lines are searched from the edge inwards: 2 at 100 %, 3 at 125 % and at 200 %. The
    // extra one allows for the rounding of the edge.
    const int band = qCeil(ratio) + 1;
    // Rounds outwards so that a partly covered pixel is included: at 125 % the top is row 243 and
    // the bottom row 346. The - 1 turns the end of the area into its last pixel.
    const int left = qFloor(edges.left()), top = qFloor(edges.top());
    const int right = qCeil(edges.right()) - 1, bottom = qCeil(edges.bottom()) - 1;
    // A side is drawn when one line of pixels next to its edge is dark along
    // the side's middle 80 %.
    const auto drawn = [&](bool across, int from, int step) {
        const int length = across ? right - left : bottom - top;
        for (int k = 0; k < band; ++k) {
            const int line = from + k * step;
            int count = 0;
            // Leaves out a tenth at each end, where corners may be rounded. For a length of 279
            // that is 27 on both sides, and all the 225 pixels between must be dark.
            for (int i = length / 10; i < length - length / 10; ++i) {
                count += (across ? dark(left + i, line) : dark(line, top + i)) ? 1 : 0;
            }
            // Uses the same whole-number division as the loop's bounds, so the count can be
            // reached exactly.
            if (count == length - 2 * (length / 10)) {
                return true;
            }
        }
        return false;
    };
    QVERIFY2(drawn(true, top, 1), "top");
    QVERIFY2(drawn(true, bottom, -1), "bottom");
    QVERIFY2(drawn(false, left, 1), "left");
    QVERIFY2(drawn(false, right, -1), "right");
}

void UiTest::menuButtonSitsAtTheTopRight() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* button = Child<QToolButton>(form, "BtnMenu");
    QCOMPARE(button->parentWidget(), &form);
    QCOMPARE(button->accessibleName(), QStringLiteral("Mais opções"));
    const QRect at = button->geometry();
    // The button ends flush with the right edge of the fields. This is the edge that longer
    // replies have to stop before.
    QCOMPARE(at.right() + 1, 292);
    QVERIFY2(at.top() >= 4 && at.top() <= 8 && at.width() <= 24 && at.height() <= 22,
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())));
    QVERIFY(!button->text().isEmpty() || !button->icon().isNull());
    QCOMPARE(button->popupMode(), QToolButton::InstantPopup);
    QVERIFY(form.Menu() != nullptr);
    QCOMPARE(button->menu(), form.Menu());
    // Only direct children share the form's coordinates. Those that are windows of their own, as a
    // menu is, do not take up room in the layout and are passed over.
    for (QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w != button && !w->isWindow()) {
            QVERIFY2(!w->geometry().intersects(at), qPrintable(w->objectName()));
        }
    }
    // A click opens the menu, with what the window has put in it.
    QStringList seen;
    // Armed before the click, since an instant popup opens on the press and can keep mouseClick()
    // from returning.
    const auto watch = OnNextMenu([&seen](QMenu* menu) {
        seen = Entries(menu);
        menu->close();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 5000);
    // The menu that opened must be the one Menu() gives, as the other tests read their entries
    // from there.
    QCOMPARE(seen, Entries(form.Menu()));
    QCOMPARE(seen.front(), QStringLiteral("Histórico de envios"));
}

void UiTest::menuOpensTheOtherWindows() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QSignalSpy history(&form, &TForm1::HistoryRequested);
    QSignalSpy batch(&form, &TForm1::BatchRequested);
    // Ctrl+H and Ctrl+L are sent to the window, not to a menu, so the shortcuts must work while
    // the menu is closed. The form only emits a signal; opening the window is left to whoever
    // listens.
    QTest::keyClick(&form, Qt::Key_H, Qt::ControlModifier);
    QTest::keyClick(&form, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(history.count(), 1);
    QCOMPARE(batch.count(), 1);
    QStringList texts;
    for (QAction* a : form.Menu()->actions()) {
        texts << a->text();
    }
    // The raw texts are compared, so a '&' in one of them would fail here. The "" is the
    // separator.
    QCOMPARE(texts, (QStringList{"Histórico de envios", "Envio em lote…", "", "Banco de dados compartilhado…",
                                 "Lembrar usuário e senha"}));
    // The form was given no account keeper through UseAccount(), and the entry then has nothing to
    // act on.
    QVERIFY(!form.Menu()->actions().last()->isEnabled());  // no account to remember in
}

// Run by with_keyring.sh (see tests/window/CMakeLists.txt); skipped elsewhere.
bool InKeyringSession(const char* session) { return qEnvironmentVariable("TORPEDO_TEST_KEYRING") == session; }

// Found by its place, so the entry has to stay last in the menu. A keyring notice goes in before
// it.
QAction* RememberAction(TForm1& form) { return form.Menu()->actions().last(); }

// Plays three runs of the program on one settings file: the first remembers, the second uses what
// was remembered and then forgets it, and the third finds nothing. Each run builds its settings,
// account and form anew, so what comes back has been stored outside them.
void UiTest::rememberedAccountFillsTheFieldsNextRun() {
    if (!InKeyringSession("live")) {
        QSKIP("needs the live keyring session of with_keyring.sh");
    }
    ScriptedServer server({ScriptedServer::Send(ScriptedServer::Reply("100"))});
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("torpedo.conf"));
    const app::Keyring keyring;
    {
        // The block stands for one run: at its end the form, the account and the settings are
        // destroyed in that order, and only the file and the keyring remain.
        app::Settings settings(file);
        app::AccountKeeper account(settings, keyring);
        TForm1 form(server.base());
        form.UseAccount(&account);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(RememberAction(form)->isEnabled());
        QVERIFY(!RememberAction(form)->isChecked());
        // Turned on before the fields are filled; the action that follows is what brings the user
        // name and password into the store.
        RememberAction(form)->trigger();
        QVERIFY(RememberAction(form)->isChecked());
        Child<QLineEdit>(form, "EdtUsuario")->setText(QStringLiteral("demo"));
        Child<QLineEdit>(form, "EdtSenha")->setText(QStringLiteral("Lembrada-77"));
        QSignalSpy finished(&form, &TForm1::ActionFinished);
        form.Button1Click();
        QVERIFY(finished.wait(5000));
        // An empty notice means that saving met no trouble, so a failure in the second run would
        // lie in the reading.
        QVERIFY2(form.KeyringNotice().isEmpty(), qPrintable(form.KeyringNotice()));
    }
    {
        // Closed and opened again: both are back, and the credits query needs no typing.
        app::Settings settings(file);
        app::AccountKeeper account(settings, keyring);
        TForm1 form(server.base());
        form.UseAccount(&account);
        // UseAccount() fills the fields at once; the form has not even been shown.
        QCOMPARE(Child<QLineEdit>(form, "EdtUsuario")->text(), QStringLiteral("demo"));
        QCOMPARE(Child<QLineEdit>(form, "EdtSenha")->text(), QStringLiteral("Lembrada-77"));
        QVERIFY(RememberAction(form)->isChecked());
        QSignalSpy finished(&form, &TForm1::ActionFinished);
        form.Button1Click();
        QVERIFY(finished.wait(5000));
        // The remembered values go into the request as typed ones would.
        QVERIFY(Target(server.requests().back()).endsWith(u"usuario=demo&senha=Lembrada-77"));
        // Unchecked, both are forgotten.
        RememberAction(form)->trigger();
        QCOMPARE(keyring.Read(QStringLiteral("demo")).status, app::KeyringResult::Status::NotFound);
    }
    // The password is in the Secret Service only, in no file of ours.
    QFile conf(file);
    // The opening is checked because an unopened file reads as empty, and the next check would
    // then pass for the wrong reason.
    QVERIFY(conf.open(QIODevice::ReadOnly));
    QVERIFY(!conf.readAll().contains("Lembrada-77"));
    app::Settings settings(file);
    app::AccountKeeper account(settings, keyring);
    TForm1 form(server.base());
    form.UseAccount(&account);
    // Turning the entry off removed the user name as well as the password, so the last run starts
    // with empty fields.
    QCOMPARE(Child<QLineEdit>(form, "EdtUsuario")->text(), QString());
    QCOMPARE(Child<QLineEdit>(form, "EdtSenha")->text(), QString());
}

// A password is remembered only once the gateway has accepted it. One good login is followed by
// two refused ones, and the keyring is read after each to see that the good one is still there.
void UiTest::aRefusedPasswordNeverReplacesTheRememberedOne() {
    if (!InKeyringSession("live")) {
        QSKIP("needs the live keyring session of with_keyring.sh");
    }
    // The refusal comes as the text of a reply and not as a failed request, so it has to be
    // recognised by what it says.
    ScriptedServer server(ScriptedServer::PerConnection{{
        {ScriptedServer::Send(ScriptedServer::Reply("100"))},
        {ScriptedServer::Send(ScriptedServer::Reply("ERRO: usu\xE1rio ou senha inv\xE1lidos"))},
        {ScriptedServer::Send(ScriptedServer::Reply("ERRO: usu\xE1rio ou senha inv\xE1lidos"))},
    }});
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("torpedo.conf"));
    const app::Keyring keyring;
    {
        app::Settings settings(file);
        // Set before the form gets the account, which spares the way through the menu that the
        // test above covers.
        settings.SetRememberAccount(true);
        app::AccountKeeper account(settings, keyring);
        TForm1 form(server.base());
        form.UseAccount(&account);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* user = Child<QLineEdit>(form, "EdtUsuario");
        auto* password = Child<QLineEdit>(form, "EdtSenha");
        user->setText(QStringLiteral("demo"));
        password->setText(QStringLiteral("Boa-41"));
        QSignalSpy finished(&form, &TForm1::ActionFinished);
        form.Button1Click();
        QVERIFY(finished.wait(5000));
        QCOMPARE(keyring.Read(QStringLiteral("demo")).password, QStringLiteral("Boa-41"));
        // The gateway refuses a mistyped password, and another user: neither is kept.
        for (const auto& [name, secret] : {std::pair{QStringLiteral("demo"), QStringLiteral("Errada-1")},
                                           std::pair{QStringLiteral("bia"), QStringLiteral("Errada-2")}}) {
            user->setText(name);
            password->setText(secret);
            form.Button1Click();
            QVERIFY(finished.wait(5000));
            QCOMPARE(keyring.Read(QStringLiteral("demo")).password, QStringLiteral("Boa-41"));
            QCOMPARE(keyring.Read(QStringLiteral("bia")).status, app::KeyringResult::Status::NotFound);
        }
        // All three queries reached the gateway, so the refused ones were really tried and not
        // stopped in the window.
        QCOMPARE(server.requests().size(), std::size_t{3});
    }
    // The account is the gateway's that took it: the next run fills the
    // password for that gateway only.
    for (const auto& [base, filled] : {std::pair{server.base(), QStringLiteral("Boa-41")},
                                       std::pair{std::string("http://127.0.0.1:9"), QString()}}) {
        app::Settings settings(file);
        app::AccountKeeper account(settings, keyring);
        TForm1 form(base);
        form.UseAccount(&account);
        // The user name is filled for either gateway; only the password depends on the address.
        QCOMPARE(Child<QLineEdit>(form, "EdtUsuario")->text(), QStringLiteral("demo"));
        QCOMPARE(Child<QLineEdit>(form, "EdtSenha")->text(), filled);
    }
    app::Settings settings(file);
    // The keyring belongs to the session and not to the temporary directory, so the entry is
    // removed here or a later test would find it.
    app::AccountKeeper(settings, keyring).Forget();
}

// Remembering is switched on but the keyring cannot be reached. The window must open without
// delay, keep the user name it has, say once what is wrong and then work as usual.
void UiTest::withoutAKeyringTheFieldsStayEmptyAndItIsSaidOnce() {
    if (!InKeyringSession("no-bus")) {
        QSKIP("needs the no-bus session of with_keyring.sh");
    }
    ScriptedServer server({ScriptedServer::Send(ScriptedServer::Reply("100"))});
    QTemporaryDir dir;
    app::Settings settings(dir.filePath(QStringLiteral("torpedo.conf")));
    settings.SetRememberAccount(true);
    settings.SetUserName(QStringLiteral("demo"));
    const app::Keyring keyring;
    app::AccountKeeper account(settings, keyring);
    TForm1 form(server.base());
    QElapsedTimer clock;
    clock.start();
    // Here the keyring is asked inside the call, with no event loop in between, which is why the
    // time is measured and the notice can be read straight after it.
    form.UseAccount(&account);
    QVERIFY2(clock.elapsed() < 2000, "an absent keyring must not hold the window up");
    QCOMPARE(Child<QLineEdit>(form, "EdtUsuario")->text(), QStringLiteral("demo"));  // the settings' own
    QCOMPARE(Child<QLineEdit>(form, "EdtSenha")->text(), QString());
    const QString notice = form.KeyringNotice();
    QVERIFY2(notice.startsWith(u"Usuário e senha não lembrados"), qPrintable(notice));
    // The window works as before; a success that cannot be remembered says nothing new.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The password stays empty, and the scripted gateway takes the query all the same, so the
    // action ends in the success that the form would want to remember.
    Child<QLineEdit>(form, "EdtUsuario")->setText(QStringLiteral("demo"));
    QSignalSpy finished(&form, &TForm1::ActionFinished);
    form.Button1Click();
    QVERIFY(finished.wait(5000));
    QCOMPARE(Child<QLabel>(form, "LblQuant")->text(), QStringLiteral("100"));
    // The notice is compared with the one kept from the start, so a second failure may neither
    // replace it nor add to it.
    QCOMPARE(form.KeyringNotice(), notice);
}

// Makes the main() that builds a QApplication and runs the slots of UiTest; the include below
// brings in the moc output for the class declared in this .cpp.
QTEST_MAIN(UiTest)
#include "ui_test.moc"
