#include "ui/MaskEdit.hpp"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleHints>

namespace {

bool Accepted(QChar c) { return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u' '; }

// The separators a pasted date or time may come with, whatever the locale's.
bool UsualSeparator(QChar c) { return c == u'/' || c == u'.' || c == u'-' || c == u':'; }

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
    undo_.clear();
    redo_.clear();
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

void TMaskEdit::Commit(const QString& before, qsizetype cursor) {
    if (values_ != before) {
        undo_.append(before);
        if (undo_.size() > kUndoSteps) {
            undo_.removeFirst();
        }
        redo_.clear();
    }
    Show(cursor);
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

qsizetype TMaskEdit::NextSlot(qsizetype i) const {
    while (i < mask_.size() && !IsSlot(i)) {
        ++i;
    }
    return i;
}

qsizetype TMaskEdit::TakeSelection() {
    if (!hasSelectedText()) {
        return cursorPosition();
    }
    const qsizetype from = selectionStart();
    ClearRange(from, from + selectedText().size());
    return from;
}

void TMaskEdit::TypeText(const QString& text) {
    const QString before = values_;
    qsizetype pos = TakeSelection();
    for (const QChar c : text) {
        pos = NextSlot(pos);
        if (!Accepted(c) || pos >= mask_.size()) {
            Commit(before, pos);
            Refuse();
            return;
        }
        values_[pos++] = c;
    }
    // The cursor jumps over separators, ready for the next position.
    Commit(before, NextSlot(pos));
}

bool TMaskEdit::IsSeparator(QChar c) const {
    if (UsualSeparator(c)) {
        return true;
    }
    for (qsizetype i = 0; i < literals_.size(); ++i) {
        if (!IsSlot(i) && literals_[i] == c) {
            return true;
        }
    }
    return false;
}

void TMaskEdit::PasteText(const QString& text) {
    const QString before = values_;
    const qsizetype end = mask_.size();
    qsizetype pos = TakeSelection();
    for (const QChar c : text.trimmed()) {
        if (c == u'\n' || c == u'\r') {
            continue;
        }
        if (pos < end && !IsSlot(pos)) {
            if (c == literals_[pos] || UsualSeparator(c)) {
                ++pos;  // the separator, pasted as such
                continue;
            }
            pos = NextSlot(pos);
        }
        if (pos < end && (Accepted(c) || c == kEmpty)) {
            values_[pos++] = c == kEmpty ? QChar(u' ') : c;
            continue;
        }
        // A separator where a position is: the group is shorter, its rest stays empty.
        qsizetype next = pos;
        while (next < end && IsSlot(next)) {
            ++next;
        }
        if (next < end && IsSeparator(c)) {
            ClearRange(pos, next);
            pos = next + 1;
            continue;
        }
        Commit(before, pos);
        Refuse();
        return;
    }
    Commit(before, NextSlot(pos));
}

void TMaskEdit::Paste() { PasteText(QGuiApplication::clipboard()->text()); }

void TMaskEdit::Cut() {
    if (!hasSelectedText()) {
        return;
    }
    copy();  // as shown, separators and all
    DeleteSelection();
}

void TMaskEdit::DeleteSelection() {
    if (!hasSelectedText()) {
        return;
    }
    const QString before = values_;
    const qsizetype from = TakeSelection();
    Commit(before, from);
}

void TMaskEdit::Undo() {
    if (undo_.isEmpty()) {
        return;
    }
    redo_.append(values_);
    values_ = undo_.takeLast();
    Show(cursorPosition());
}

void TMaskEdit::Redo() {
    if (redo_.isEmpty()) {
        return;
    }
    undo_.append(values_);
    values_ = redo_.takeLast();
    Show(cursorPosition());
}

void TMaskEdit::keyPressEvent(QKeyEvent* event) {
    if (mask_.isEmpty()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    struct Command {
        QKeySequence::StandardKey key;
        void (TMaskEdit::*run)();
    };
    static constexpr Command commands[] = {
        {QKeySequence::Paste, &TMaskEdit::Paste},
        {QKeySequence::Cut, &TMaskEdit::Cut},
        {QKeySequence::Undo, &TMaskEdit::Undo},
        {QKeySequence::Redo, &TMaskEdit::Redo},
    };
    for (const Command& command : commands) {
        if (event->matches(command.key)) {
            (this->*command.run)();
            return;
        }
    }
    const qsizetype pos = cursorPosition();
    switch (event->key()) {
        case Qt::Key_Backspace:
            if (hasSelectedText()) {
                DeleteSelection();
            } else if (pos > 0) {
                const QString before = values_;
                ClearRange(pos - 1, pos);
                Commit(before, pos - 1);
            }
            return;
        case Qt::Key_Delete:
            if (hasSelectedText()) {
                DeleteSelection();
            } else {
                const QString before = values_;
                ClearRange(pos, pos + 1);
                Commit(before, pos);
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
    // still change the text (delete word and such) is taken back.
    QLineEdit::keyPressEvent(event);
    if (text() != Displayed()) {
        Show(cursorPosition());
    }
}

void TMaskEdit::mouseReleaseEvent(QMouseEvent* event) {
    // The middle button pastes the X selection where its press put the cursor.
    if (event->button() == Qt::MiddleButton && !mask_.isEmpty() && QGuiApplication::clipboard()->supportsSelection()) {
        PasteText(QGuiApplication::clipboard()->text(QClipboard::Selection));
        event->accept();
        return;
    }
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

QMenu* TMaskEdit::CreateContextMenu() {
    // QLineEdit's own entries with its texts (and so their translations),
    // each going through the mask.
    auto* menu = new QMenu(this);
    const bool showKeys = QGuiApplication::styleHints()->showShortcutsInContextMenus();
    const auto add = [&](const char* text, QKeySequence::StandardKey key, bool enabled, auto slot) {
        QString caption = QLineEdit::tr(text);
        if (showKeys && key != QKeySequence::UnknownKey) {
            caption += u'\t' + QKeySequence(key).toString(QKeySequence::NativeText);
        }
        QAction* action = menu->addAction(caption);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
    };
    const bool selected = hasSelectedText();
    add("&Undo", QKeySequence::Undo, !undo_.isEmpty(), &TMaskEdit::Undo);
    add("&Redo", QKeySequence::Redo, !redo_.isEmpty(), &TMaskEdit::Redo);
    menu->addSeparator();
    add("Cu&t", QKeySequence::Cut, selected, &TMaskEdit::Cut);
    add("&Copy", QKeySequence::Copy, selected, &QLineEdit::copy);
    add("&Paste", QKeySequence::Paste, !QGuiApplication::clipboard()->text().isEmpty(), &TMaskEdit::Paste);
    add("Delete", QKeySequence::UnknownKey, selected, &TMaskEdit::DeleteSelection);
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll, selectedText().size() < text().size(), &QLineEdit::selectAll);
    return menu;
}

void TMaskEdit::contextMenuEvent(QContextMenuEvent* event) {
    if (mask_.isEmpty()) {
        QLineEdit::contextMenuEvent(event);
        return;
    }
    QMenu* menu = CreateContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
