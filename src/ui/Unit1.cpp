#include "ui/Unit1.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleHints>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolTip>
#include <QWheelEvent>
#include <tuple>
#include <utility>

#include "app/texts.hpp"
#include "batch/phone.hpp"
#include "gateway/account_check.hpp"
#include "gateway/windows1252.hpp"
#include "ui/FormStyle.hpp"
#include "ui/ScreenFit.hpp"
#include "ui_Unit1.h"

using gateway::Action;

namespace {

// Tahoma where the machine has it, the system's sans-serif otherwise.
QString FormFontFamily() {
    const QString tahoma = QStringLiteral("Tahoma");
    if (!QFontDatabase::hasFamily(tahoma)) {
        // Debian's fonts-wine ships a free Tahoma outside fontconfig's folders.
        for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
            QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        }
    }
    return QFontDatabase::hasFamily(tahoma) ? tahoma : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// The window is a window to assistive technology, not a plain client area.
QAccessibleInterface* FormAccessible(const QString& className, QObject* object) {
    if (className == u"TForm1" && object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    }
    return nullptr;
}

// What every window shares, settled by the first.
struct Shared {
    QString family;
    bool thinBold;
};

const Shared& SharedSettings() {
    static const Shared shared = [] {
        QAccessible::installFactory(FormAccessible);
        QString family = FormFontFamily();
        const bool thin = FormStyle::BoldIsThin(family);
        return Shared{std::move(family), thin};
    }();
    return shared;
}

// A reply label's whole text, when what it shows is cut short.
constexpr const char* kElided = "torpedoElided";
constexpr const char* kWhole = "torpedoWholeText";

// What the label shows is copied, or the whole reply when it shows only part of it.
void CopyReply(QLabel* label) {
    QString text = label->property(kElided).toBool() ? label->property(kWhole).toString() : label->selectedText();
    QGuiApplication::clipboard()->setText(text.replace(QChar::ParagraphSeparator, u'\n'));
}

// Qt 6.4's label has a context menu only over a link: a result label gets
// the one selectable text has elsewhere, with Qt's texts for it.
void GiveCopyMenu(QLabel* label) {
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(label, &QWidget::customContextMenuRequested, label, [label](const QPoint& at) {
        const bool keys = QGuiApplication::styleHints()->showShortcutsInContextMenus();
        const auto caption = [keys](const char* text, QKeySequence::StandardKey key) {
            const QString shown = QCoreApplication::translate("QWidgetTextControl", text);
            return keys ? shown + u'\t' + QKeySequence(key).toString(QKeySequence::NativeText) : shown;
        };
        auto* menu = new QMenu(label);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const bool elided = label->property(kElided).toBool();
        QAction* copy = menu->addAction(caption("&Copy", QKeySequence::Copy), label, [label] { CopyReply(label); });
        copy->setEnabled(label->hasSelectedText() || (elided && !label->text().isEmpty()));
        menu->addSeparator();
        QAction* all = menu->addAction(caption("Select All", QKeySequence::SelectAll), label,
                                       [label] { label->setSelection(0, static_cast<int>(label->text().size())); });
        all->setEnabled(!label->text().isEmpty());
        menu->popup(label->mapToGlobal(at));
    });
}

// The caption grows with the text, never wraps, and stops `limit` pixels
// from its left edge: a longer line is cut short with "…", the whole text
// then in its tool tip and in what Copiar copies.
void SetCaption(QLabel* label, const QString& text, int limit) {
    const QFontMetrics metrics = label->fontMetrics();
    QStringList lines = text.split(u'\n');
    bool elided = false;
    for (QString& line : lines) {
        if (metrics.horizontalAdvance(line) > limit) {
            line = metrics.elidedText(line, Qt::ElideRight, limit);
            elided = true;
        }
    }
    label->setProperty(kElided, elided);
    label->setProperty(kWhole, text);
    label->setToolTip(elided ? app::WholeReplyToolTip(text) : QString());
    label->setText(elided ? lines.join(u'\n') : text);
    if (!text.isEmpty()) {
        label->adjustSize();
        label->resize(std::min(label->width(), limit), label->height());
    }
}

}  // namespace

TForm1::TForm1(std::string_view baseAddress, gateway::FetchOptions options, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()), runner_(gateway::Client(baseAddress, options), "window") {
    Q_INIT_RESOURCE(torpedo);  // the resources live in a static library
    ui_->setupUi(this);
    move(448, 19);
    // Both are settled once per process: font and icon look-ups are costly.
    if (QApplication::windowIcon().isNull()) {
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/torpedo.svg")));
    }
    const Shared& shared = SharedSettings();
    if (const QString& family = shared.family; family != font().family()) {
        QFont f = font();
        f.setFamily(family);
        setFont(f);
    }
    auto* style = new FormStyle(shared.thinBold);
    style->setParent(this);
    for (QWidget* w : std::initializer_list<QWidget*>{ui_->Button4, ui_->Button5, ui_->Memo1, ui_->BtnMenu}) {
        w->setStyle(style);
    }
    // The hint's text is a little wider than the form's 196 pixels: the
    // label reaches to the fields' right edge instead, where any sans-serif
    // fits it. Its text stays where it was; measuring it would cost as much
    // as drawing it.
    ui_->Label4->resize(ui_->EdtCelular->geometry().right() + 1 - ui_->Label4->x(), ui_->Label4->height());
    BuildMenu();
    for (QLabel* label : {ui_->LblQuant, ui_->LblEstado, ui_->LblPedido}) {
        GiveCopyMenu(label);              // selectable in the form, so the order number can be copied
        label->installEventFilter(this);  // Ctrl+C of a reply cut short copies all of it
    }
    for (QLabel* label : {ui_->LblQuant, ui_->LblEstado, ui_->LblPedido, ui_->Label4}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, p.color(QPalette::Link));
        label->setPalette(p);
    }

    connect(ui_->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui_->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui_->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(ui_->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(ui_->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    for (QPushButton* b : {ui_->Button1, ui_->Button2, ui_->Button3, ui_->Button4, ui_->Button5}) {
        b->installEventFilter(this);
    }
    // The form holds the counter's text for an empty memo.
    connect(ui_->Memo1, &QPlainTextEdit::textChanged, this, &TForm1::UpdateCounter);
    ui_->LblContador->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(ui_->LblContador, &QLabel::linkActivated, this, [this](const QString& link) {
        if (link == QLatin1String(app::kAccentsLink)) {
            SwapAccents();
        }
    });
    // The link takes a mouse; the same swap is in the memo's menu and on a key.
    swap_ = new QAction(this);
    swap_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    swap_->setShortcutContext(Qt::WidgetShortcut);
    swap_->setEnabled(false);
    ui_->Memo1->addAction(swap_);
    connect(swap_, &QAction::triggered, this, &TForm1::SwapAccents);
    ui_->Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui_->Memo1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = ui_->Memo1->createStandardContextMenu(at);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        if (swap_->isEnabled()) {
            menu->addSeparator();
            menu->addAction(swap_);
        }
        menu->popup(ui_->Memo1->viewport()->mapToGlobal(at));
    });
    connect(&runner_, &app::ActionRunner::Finished, this, &TForm1::Show);
}

QMenu* TForm1::Menu() const { return ui_->BtnMenu->menu(); }

void TForm1::BuildMenu() {
    auto* menu = new QMenu(this);
    menu->setToolTipsVisible(true);
    ui_->BtnMenu->setMenu(menu);
    // The shortcuts work anywhere in the window, the menu closed.
    for (auto [text, key, signal] :
         {std::tuple{QStringLiteral("Histórico de envios"), QKeySequence(Qt::CTRL | Qt::Key_H),
                     &TForm1::HistoryRequested},
          std::tuple{QStringLiteral("Envio em lote…"), QKeySequence(Qt::CTRL | Qt::Key_L), &TForm1::BatchRequested}}) {
        QAction* action = menu->addAction(text);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, signal);
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Banco de dados compartilhado…")), &QAction::triggered, this,
            &TForm1::SharedStoreRequested);
    remember_ = menu->addAction(QStringLiteral("Lembrar usuário e senha"));
    remember_->setCheckable(true);
    remember_->setEnabled(false);  // until there is an account to remember in
    connect(remember_, &QAction::toggled, this, [this](bool on) {
        if (account_ == nullptr) {
            return;
        }
        if (const auto problem = account_->SetRemembering(on)) {
            NoteKeyringProblem(*problem);
        }
    });
}

void TForm1::UseAccount(app::AccountKeeper* account) {
    account_ = account;
    remember_->setEnabled(account_ != nullptr);
    if (account_ == nullptr) {
        return;
    }
    // The user name is the settings', there even when the keyring is not.
    if (const QString user = account_->StoredUser(); !user.isEmpty()) {
        ui_->EdtUsuario->setText(user);
    }
    const app::AccountKeeper::Loaded loaded = account_->Load(QString::fromStdString(runner_.Client().BaseAddress()));
    {
        const QSignalBlocker quiet(remember_);
        remember_->setChecked(account_->Remembering());
    }
    if (loaded.problem) {
        // The password stays to be typed.
        NoteKeyringProblem(*loaded.problem);
        return;
    }
    if (loaded.password) {
        ui_->EdtSenha->setText(*loaded.password);
    }
}

void TForm1::NoteKeyringProblem(const app::KeyringResult& problem) {
    const QString text = app::KeyringProblemText(problem);
    remember_->setToolTip(text);
    if (!keyringNotice_.isEmpty()) {
        return;  // said once is enough
    }
    keyringNotice_ = text;
    ui_->BtnMenu->setToolTip(QStringLiteral("Mais opções — ") + text);
    // Seen without hovering: a dot on the menu button, the notice in the menu.
    auto* badge = new QLabel(ui_->BtnMenu);
    badge->setObjectName(QStringLiteral("MarcaCofre"));
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge->setStyleSheet(QStringLiteral("background: #e07000; border-radius: 3px;"));
    badge->setGeometry(ui_->BtnMenu->width() - 7, 0, 7, 7);
    badge->show();
    QAction* notice = new QAction(text, Menu());
    notice->setObjectName(QStringLiteral("AvisoCofre"));
    notice->setEnabled(false);
    Menu()->insertAction(remember_, notice);
    // Discreet: a tip by the menu button that goes by itself.
    QToolTip::showText(ui_->BtnMenu->mapToGlobal(QPoint(0, ui_->BtnMenu->height())), text, ui_->BtnMenu, {}, 8000);
}

// The runner, declared last, stops a request still outstanding first. The
// focus moves as QWidget's part closes the window, this part gone by then.
TForm1::~TForm1() { disconnect(focusWatch_); }

QString TForm1::MemoText() const {
    QString memo = ui_->Memo1->document()->toRawText();
    memo.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    return memo.replace(u'\n', QStringLiteral("\r\n"));
}

// The label ends at the memo's right edge and aligns its text to the right.
void TForm1::UpdateCounter() {
    const app::Counter counter = app::CounterFor(MemoText());
    ui_->LblContador->setTextFormat(counter.offersSwap ? Qt::RichText : Qt::PlainText);
    ui_->LblContador->setText(counter.text);
    ui_->LblContador->setToolTip(counter.toolTip);
    swap_->setText(counter.swapAction);
    swap_->setEnabled(counter.offersSwap);
}

void TForm1::SwapAccents() {
    // One edit block: a single Ctrl+Z gives the accents back.
    QTextCursor cursor(ui_->Memo1->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(app::WithoutAccents(ui_->Memo1->toPlainText()));
    cursor.endEditBlock();
}

void TForm1::showEvent(QShowEvent* event) {
    if (!shown_) {
        shown_ = true;
        FormShow();
        FitToScreen();
        ui_->Button3->setFocus();
    }
    QWidget::showEvent(event);
    if (!isMaximized() && !isFullScreen()) {
        screenfit::KeepOnScreen(*this);
    }
}

void TForm1::FitToScreen() {
    const QScreen* screen = this->screen();
    const int designed = height();
    if (screen == nullptr || scroll_ != nullptr) {
        return;
    }
    const int room = screen->availableGeometry().height() - screenfit::FrameHeight(*this);
    if (room >= designed) {
        return;
    }
    setFixedHeight(std::max(room, 100));
    // In the right margin, clear of the controls (they end at 292).
    scroll_ = new QScrollBar(Qt::Vertical, this);
    scroll_->setObjectName(QStringLiteral("BarraRolagem"));
    scroll_->setFocusPolicy(Qt::NoFocus);
    const int margin = width() - (ui_->Button1->geometry().right() + 2);
    const int bar = std::min(scroll_->sizeHint().width(), margin);
    scroll_->setGeometry(width() - bar, 0, bar, height());
    scroll_->setRange(0, designed - height());
    scroll_->setPageStep(height());
    scroll_->setSingleStep(ui_->Button1->height());
    connect(scroll_, &QScrollBar::valueChanged, this, &TForm1::ScrollTo);
    // A focus moved by the operator; the window's coming up shows its top.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* before, QWidget* now) {
        if (before != nullptr) {
            Reveal(now);
        }
    });
    scroll_->show();
}

// Each control moves by the same amount; QWidget::scroll would move the bar too.
void TForm1::ScrollTo(int offset) {
    const int by = scrolled_ - offset;
    scrolled_ = offset;
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w != scroll_ && !w->isWindow()) {
            w->move(w->x(), w->y() + by);
        }
    }
}

void TForm1::Reveal(QWidget* focused) {
    while (focused != nullptr && focused->parentWidget() != this) {
        focused = focused->isWindow() ? nullptr : focused->parentWidget();
    }
    if (scroll_ == nullptr || focused == nullptr || focused == scroll_) {
        return;
    }
    constexpr int kAround = 6;
    const QRect at = focused->geometry();
    if (at.top() < kAround) {
        scroll_->setValue(scrolled_ + at.top() - kAround);
    } else if (at.bottom() + kAround >= height()) {
        scroll_->setValue(scrolled_ + at.bottom() + kAround - height() + 1);
    }
}

void TForm1::wheelEvent(QWheelEvent* event) {
    if (scroll_ != nullptr) {
        QApplication::sendEvent(scroll_, event);
        return;
    }
    QWidget::wheelEvent(event);
}

void TForm1::FormShow() {
    SetCaption(ui_->LblPedido, QString(), ReplyRoom(ui_->LblPedido));
    SetCaption(ui_->LblEstado, QString(), ReplyRoom(ui_->LblEstado));
    SetCaption(ui_->LblQuant, QString(), ReplyRoom(ui_->LblQuant));
}

bool TForm1::IsRepeatedClick(QObject* button, ulong timestamp) {
    if (button != ui_->Button3 && button != ui_->Button4 && button != ui_->Button5) {
        return false;  // a query asked twice costs nothing
    }
    const auto previous = lastPress_.find(button);
    const bool repeated = previous != lastPress_.end() && timestamp >= previous.value() &&
                          timestamp - previous.value() < static_cast<ulong>(QApplication::doubleClickInterval());
    lastPress_[button] = timestamp;
    return repeated;
}

int TForm1::ReplyRoom(const QLabel* label) const {
    constexpr int kGap = 4;
    return ui_->BtnMenu->x() - kGap - label->x();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (auto* label = qobject_cast<QLabel*>(watched); label != nullptr && label->property(kElided).toBool()) {
        if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            event->accept();
            if (event->type() == QEvent::KeyPress) {
                CopyReply(label);
            }
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    // A second press of a send or cancel button within the double-click
    // interval is the same intent as the first: it would send (and pay) twice.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        if (IsRepeatedClick(watched, static_cast<QInputEvent*>(event)->timestamp())) {
            return true;
        }
    }
    // A plain widget's button ignores Enter; here Enter clicks the focused one.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
            if (auto* button = qobject_cast<QPushButton*>(watched); button != nullptr && button->isEnabled()) {
                button->click();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::Button1Click() { Start(Action::Credits); }
void TForm1::Button2Click() { Start(Action::Status); }
void TForm1::Button3Click() { Start(Action::SendNow); }
void TForm1::Button4Click() { Start(Action::ScheduledSend); }
void TForm1::Button5Click() { Start(Action::Cancel); }

QLabel* TForm1::LabelFor(Action action) const {
    switch (action) {
        case Action::Credits:
            return ui_->LblQuant;
        case Action::Status:
            return ui_->LblEstado;
        case Action::SendNow:
        case Action::ScheduledSend:
        case Action::Cancel:
            break;
    }
    return ui_->LblPedido;
}

std::optional<gateway::Inputs> TForm1::ReadInputs(Action action) {
    struct Field {
        std::string* target;
        QString text;
        const char* name;
    };
    gateway::Inputs in;
    std::vector<Field> fields = {
        {&in.user, ui_->EdtUsuario->text(), "Usuário"},
        {&in.password, ui_->EdtSenha->text(), "Senha"},
    };
    if (action == Action::SendNow || action == Action::ScheduledSend) {
        // In the batch's form, so that the history counts it as a batch's row.
        fields.push_back(
            {&in.number, QString::fromStdString(batch::NumberToSend(ui_->EdtCelular->text().toStdString())), "Para"});
        fields.push_back({&in.message, MemoText(), "Mensagem"});
    }
    if (action == Action::ScheduledSend) {
        fields.push_back({&in.time, ui_->MkHora->MaskedText(), "Hora Agendada"});
        fields.push_back({&in.date, ui_->MkData->MaskedText(), "Data Agendada"});
    }
    for (Field& f : fields) {
        try {
            *f.target = gateway::UnicodeToWindows1252(app::CodePoints(f.text));
        } catch (const gateway::EncodingError& e) {
            // The password's characters are not shown, not even one.
            ShowError(app::EncodingErrorText(QString::fromUtf8(f.name), e.codePoint(), f.target == &in.password));
            return std::nullopt;
        }
    }
    if (const auto fits =
            gateway::MessageOverLimit(runner_.Client().BaseAddress(), action, in, session_.NumeroPedido())) {
        ShowError(app::TooLongText(in.message.size(), *fits));
        return std::nullopt;
    }
    return in;
}

void TForm1::Start(Action action) {
    if (runner_.Busy()) {
        return;  // one action at a time: a second click sends nothing
    }
    const std::optional<gateway::Inputs> in = ReadInputs(action);
    if (!in) {
        emit ActionFinished();
        return;
    }
    runner_.Start(action, *in, session_.NumeroPedido());
    sentAccount_ = {ui_->EdtUsuario->text(), ui_->EdtSenha->text()};
    SetBusy(true);
}

void TForm1::UseOrder(const std::string& order) {
    if (order != session_.NumeroPedido()) {
        SetCaption(ui_->LblEstado, QString(), ReplyRoom(ui_->LblEstado));  // that order's, not this one's
    }
    session_.Use(order);
    SetCaption(ui_->LblPedido, app::ShownText(order), ReplyRoom(ui_->LblPedido));
}

std::pair<QString, QString> TForm1::TypedAccount() const { return {ui_->EdtUsuario->text(), ui_->EdtSenha->text()}; }

void TForm1::ShowHistoryOff(const QString& text) {
    if (std::exchange(historyOffShown_, true)) {
        return;
    }
    // Not modal: the sending it came from goes on.
    auto* box = new QMessageBox(QMessageBox::Warning, app::ApplicationTitle(QCoreApplication::applicationFilePath()),
                                text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QStringLiteral("HistoryOffBox"));
    box->open();
}

void TForm1::Show(const gateway::ActionRecord& record) {
    SetBusy(false);
    if (record.Answered()) {
        const gateway::Reply reply = gateway::ReadReply(record.action, *record.reply);
        if (reply.order && *reply.order != session_.NumeroPedido()) {
            SetCaption(ui_->LblEstado, QString(), ReplyRoom(ui_->LblEstado));  // the previous order's state
        }
        session_.Take(reply);
        QLabel* label = LabelFor(record.action);
        SetCaption(label, app::ShownText(reply.shown), ReplyRoom(label));
        // Only an account the gateway took: a refused password never replaces the remembered one.
        if (account_ != nullptr && gateway::AccountAccepted(record)) {
            if (const auto problem = account_->Remember(sentAccount_.first, sentAccount_.second,
                                                        QString::fromStdString(record.baseAddress))) {
                NoteKeyringProblem(*problem);
            }
        }
    } else {
        ShowError(app::FailureText(*record.failure, record.failureMessage, record.baseAddress));
    }
    emit ActionFinished();
}

void TForm1::SetBusy(bool busy) {
    const std::initializer_list<QPushButton*> buttons = {ui_->Button1, ui_->Button2, ui_->Button3, ui_->Button4,
                                                         ui_->Button5};
    if (busy) {
        // Disabling the focused button would hand the focus to the next
        // field, text selected, for the next key to overwrite: the window
        // itself holds it meanwhile.
        focusBefore_ = focusWidget();
        if (qobject_cast<QPushButton*>(focusBefore_) != nullptr) {
            setFocus(Qt::OtherFocusReason);
        }
    }
    for (QPushButton* b : buttons) {
        b->setEnabled(!busy);
    }
    if (busy) {
        setCursor(Qt::BusyCursor);
        return;
    }
    unsetCursor();
    // Give the focus back unless the operator has moved it meanwhile.
    if (focusBefore_ && (focusWidget() == this || focusWidget() == nullptr)) {
        focusBefore_->setFocus(Qt::OtherFocusReason);
    }
}

void TForm1::ShowError(const QString& message) {
    QMessageBox box(QMessageBox::Critical, app::ApplicationTitle(QCoreApplication::applicationFilePath()),
                    app::ErrorBoxText(message), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
