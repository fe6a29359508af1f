#include "ui/Unit1.hpp"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTextDocument>

#include "gateway/sms.hpp"
#include "gateway/windows1252.hpp"
#include "ui_Unit1.h"

using gateway::Action;

namespace {

QString FromWindows1252(std::string_view bytes) {
    const std::u32string text = gateway::Windows1252ToUnicode(bytes);
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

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

void SetCaption(QLabel* label, const QString& text) {
    label->setText(text);
    if (!text.isEmpty()) {
        label->adjustSize();  // grows with the text, never wraps
    }
}

}  // namespace

TForm1::TForm1(std::string_view baseAddress, gateway::FetchOptions options, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()), gateway_(baseAddress, options) {
    Q_INIT_RESOURCE(torpedo);  // the resources live in a static library
    ui_->setupUi(this);
    move(448, 19);
    // Both are settled once per process: font and icon look-ups are costly.
    if (QApplication::windowIcon().isNull()) {
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/torpedo.svg")));
    }
    static const QString family = FormFontFamily();
    if (family != font().family()) {
        QFont f = font();
        f.setFamily(family);
        setFont(f);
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
}

TForm1::~TForm1() {
    // A request still outstanding is stopped; its thread ends before the window goes.
    worker_.request_stop();
    if (worker_.joinable()) {
        worker_.join();
    }
}

QString TForm1::ApplicationTitle(const QString& executablePath) {
    const QString name = QFileInfo(executablePath).fileName();
    const QString stem = name.left(name.indexOf(u'.'));
    return stem.left(1) + stem.mid(1).toLower();
}

QString TForm1::ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.') {
        return message + u'.';
    }
    return message;
}

QString TForm1::ShownText(std::string_view reply) {
    QString text = FromWindows1252(reply);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    return text;
}

QString TForm1::CounterText(const QString& message) {
    const QList<uint> ucs4 = message.toUcs4();
    const gateway::SmsCount count = gateway::CountSms(std::u32string(ucs4.begin(), ucs4.end()));
    QString text = QStringLiteral("%1 %2 · %3 SMS")
                       .arg(count.characters)
                       .arg(count.characters == 1 ? QStringLiteral("caractere") : QStringLiteral("caracteres"))
                       .arg(count.parts);
    if (count.unicode) {
        text += QStringLiteral(" · Unicode");
    }
    return text;
}

QString TForm1::MemoText() const {
    QString memo = ui_->Memo1->document()->toRawText();
    memo.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    return memo.replace(u'\n', QStringLiteral("\r\n"));
}

// The label ends at the memo's right edge and aligns its text to the right.
void TForm1::UpdateCounter() { ui_->LblContador->setText(CounterText(MemoText())); }

void TForm1::showEvent(QShowEvent* event) {
    if (!shown_) {
        shown_ = true;
        FormShow();
        ui_->Button3->setFocus();
    }
    QWidget::showEvent(event);
}

void TForm1::FormShow() {
    SetCaption(ui_->LblPedido, QString());
    SetCaption(ui_->LblEstado, QString());
    SetCaption(ui_->LblQuant, QString());
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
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
    switch (gateway::ResultLabel(action)) {
        case gateway::Label::Quant:
            return ui_->LblQuant;
        case gateway::Label::Estado:
            return ui_->LblEstado;
        case gateway::Label::Pedido:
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
        fields.push_back({&in.number, ui_->EdtCelular->text(), "Para"});
        fields.push_back({&in.message, MemoText(), "Mensagem"});
    }
    if (action == Action::ScheduledSend) {
        fields.push_back({&in.time, ui_->MkHora->MaskedText(), "Hora Agendada"});
        fields.push_back({&in.date, ui_->MkData->MaskedText(), "Data Agendada"});
    }
    for (Field& f : fields) {
        const QList<uint> ucs4 = f.text.toUcs4();
        try {
            *f.target = gateway::UnicodeToWindows1252(std::u32string(ucs4.begin(), ucs4.end()));
        } catch (const gateway::EncodingError& e) {
            // The password's characters are not shown, not even one.
            const std::string what = f.target == &in.password
                                         ? std::string("um caractere")
                                         : "o caractere " + gateway::DescribeCodePoint(e.codePoint());
            ShowError(FromUtf8(std::string("O campo ") + f.name + " contém " + what +
                               ", que não existe no Windows-1252 usado pelo gateway"));
            return std::nullopt;
        }
    }
    return in;
}

void TForm1::Start(Action action) {
    if (busy_) {
        return;  // one action at a time: a second click sends nothing
    }
    const std::optional<gateway::Inputs> in = ReadInputs(action);
    if (!in) {
        emit ActionFinished();
        return;
    }
    SetBusy(true);
    worker_ = std::jthread([this, action, address = gateway_.Address(action, *in)](std::stop_token stop) {
        Outcome outcome;
        try {
            outcome.reply = gateway_.Fetch(address, stop);
            outcome.ok = true;
        } catch (const gateway::FetchError& e) {
            if (e.kind() == gateway::FetchError::Kind::Stopped) {
                return;  // the window is going away
            }
            outcome.reply = e.what();
        } catch (const std::exception& e) {
            outcome.reply = e.what();
        }
        QMetaObject::invokeMethod(
            this, [this, action, outcome = std::move(outcome)]() mutable { Finish(action, std::move(outcome)); },
            Qt::QueuedConnection);
    });
}

void TForm1::Finish(Action action, Outcome outcome) {
    SetBusy(false);
    if (outcome.ok) {
        SetCaption(LabelFor(action), ShownText(gateway_.Accept(action, std::move(outcome.reply))));
    } else {
        ShowError(FromWindows1252(outcome.reply));
    }
    emit ActionFinished();
}

void TForm1::SetBusy(bool busy) {
    busy_ = busy;
    if (busy) {
        focusBefore_ = focusWidget();
    }
    for (QPushButton* b : {ui_->Button1, ui_->Button2, ui_->Button3, ui_->Button4, ui_->Button5}) {
        b->setEnabled(!busy);
    }
    if (busy) {
        focusDuring_ = focusWidget();
        setCursor(Qt::BusyCursor);
        return;
    }
    unsetCursor();
    // Give the focus back unless the operator has moved it meanwhile.
    if (focusBefore_ && focusWidget() == focusDuring_) {
        focusBefore_->setFocus();
    }
}

void TForm1::ShowError(const QString& message) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(QCoreApplication::applicationFilePath()),
                    ErrorBoxText(message), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
