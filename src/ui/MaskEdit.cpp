#include "ui/MaskEdit.hpp"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

bool Accepted(QChar c) { return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u' '; }

// The first punctuation of a locale's format, or the fallback.
QChar SeparatorIn(const QString& format, QChar fallback) {
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') {
            quoted = !quoted;
        } else if (!quoted && !c.isLetterOrNumber() && !c.isSpace()) {
            return c;
        }
    }
    return fallback;
}

}  // namespace

TMaskEdit::TMaskEdit(QWidget* parent) : QLineEdit(parent) {
    setContextMenuPolicy(Qt::NoContextMenu);
    setDragEnabled(false);
    setAcceptDrops(false);
}

QChar TMaskEdit::DateSeparator(const QLocale& locale) {
    return SeparatorIn(locale.dateFormat(QLocale::ShortFormat), u'/');
}

QChar TMaskEdit::TimeSeparator(const QLocale& locale) {
    return SeparatorIn(locale.timeFormat(QLocale::ShortFormat), u':');
}

void TMaskEdit::setEditMask(const QString& mask) {
    const QLocale locale;
    mask_ = mask;
    literals_ = mask;
    literals_.replace(u'/', DateSeparator(locale)).replace(u':', TimeSeparator(locale));
    values_ = literals_;
    for (qsizetype i = 0; i < values_.size(); ++i) {
        if (IsSlot(i)) {
            values_[i] = u' ';
        }
    }
    setMaxLength(static_cast<int>(mask_.size()));
    Show(0);
}

QString TMaskEdit::MaskedText() const { return values_; }

QString TMaskEdit::Displayed() const {
    QString shown = values_;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (IsSlot(i) && shown[i] == u' ') {
            shown[i] = kEmpty;
        }
    }
    return shown;
}

void TMaskEdit::Show(qsizetype cursor) {
    setText(Displayed());
    setCursorPosition(static_cast<int>(cursor));
}

void TMaskEdit::Refuse() {
    QApplication::beep();
    emit Refused();
}

void TMaskEdit::ClearRange(qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to; ++i) {
        if (IsSlot(i)) {
            values_[i] = u' ';
        }
    }
}

void TMaskEdit::TypeText(const QString& text) {
    qsizetype pos = cursorPosition();
    if (hasSelectedText()) {
        pos = selectionStart();
        ClearRange(pos, pos + selectedText().size());
    }
    for (const QChar c : text) {
        while (pos < mask_.size() && !IsSlot(pos)) {
            ++pos;
        }
        if (!Accepted(c) || pos >= mask_.size()) {
            Show(pos);
            Refuse();
            return;
        }
        values_[pos++] = c;
    }
    // The cursor jumps over separators, ready for the next position.
    while (pos < mask_.size() && !IsSlot(pos)) {
        ++pos;
    }
    Show(pos);
}

void TMaskEdit::keyPressEvent(QKeyEvent* event) {
    if (mask_.isEmpty()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        TypeText(QGuiApplication::clipboard()->text().remove(u'\n').remove(u'\r'));
        return;
    }
    const qsizetype pos = cursorPosition();
    switch (event->key()) {
        case Qt::Key_Backspace:
            if (hasSelectedText()) {
                ClearRange(selectionStart(), selectionStart() + selectedText().size());
                Show(selectionStart());
            } else if (pos > 0) {
                ClearRange(pos - 1, pos);
                Show(pos - 1);
            }
            return;
        case Qt::Key_Delete:
            if (hasSelectedText()) {
                ClearRange(selectionStart(), selectionStart() + selectedText().size());
                Show(selectionStart());
            } else {
                ClearRange(pos, pos + 1);
                Show(pos);
            }
            return;
        default:
            break;
    }
    const QString typed = event->text();
    const bool printable = !typed.isEmpty() && typed[0].isPrint() &&
                           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (printable) {
        TypeText(typed);
        return;
    }
    // Cursor keys, Home, End, selection, copy and the like; a key that would
    // still change the text (cut, undo, delete word) is taken back.
    QLineEdit::keyPressEvent(event);
    if (text() != Displayed()) {
        Show(cursorPosition());
    }
}

void TMaskEdit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    // A click past what is filled in puts the cursor on the first empty position.
    if (!hasSelectedText()) {
        for (qsizetype i = 0; i < cursorPosition(); ++i) {
            if (IsSlot(i) && values_[i] == u' ') {
                setCursorPosition(static_cast<int>(i));
                break;
            }
        }
    }
}

void TMaskEdit::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty()) {
        TypeText(event->commitString());
    }
    event->accept();
}
