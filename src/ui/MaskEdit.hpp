#pragma once

#include <QLineEdit>
#include <QLocale>
#include <QString>
#include <QStringList>

class QMenu;

// A fixed-length edit for masks such as "##/##/####": each '#' position takes
// a digit, '+', '-' or a blank and may stay empty; '/' stands for the
// locale's date separator and ':' for its time separator, and both are fixed.
// Typing overwrites; any other key is refused with a beep.
//
// A paste (keys, context menu or middle button) fills the positions in order
// from the cursor, blanks around the pasted text dropped. At a separator's
// place, the mask's own separator or any of / . - : is taken as that
// separator; another character steps over it to the next position. So '-'
// is a separator at a separator's place and a sign at a position. At a
// position, a separator other than '-' leaves the rest of the group empty
// and goes on after the next separator ("1/1/2030" gives "1_/1_/2030"), and
// '_' (as the edit shows an empty position) leaves the position empty. A
// character that fits nowhere ends the paste there with a beep.
class TMaskEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString editMask READ editMask WRITE setEditMask)

public:
    explicit TMaskEdit(QWidget* parent = nullptr);

    QString editMask() const { return mask_; }
    void setEditMask(const QString& mask);

    // The text with its separators and a blank in each unfilled position,
    // always as long as the mask.
    QString MaskedText() const;

    // Fills the positions as a paste of `text` does, at the cursor or over the selection.
    void PasteText(const QString& text);

    static QChar DateSeparator(const QLocale& locale);
    static QChar TimeSeparator(const QLocale& locale);

public slots:
    void Paste();
    // Copies the selection as shown and empties its positions; separators stay.
    void Cut();
    void DeleteSelection();
    void Undo();
    void Redo();

signals:
    // A key or pasted character was refused (after the beep).
    void Refused();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    static constexpr QChar kEmpty = u'_';
    static constexpr qsizetype kUndoSteps = 100;

    bool IsSlot(qsizetype i) const { return i >= 0 && i < mask_.size() && mask_[i] == u'#'; }
    qsizetype NextSlot(qsizetype i) const;
    // One of / . - : or a separator of this mask.
    bool IsSeparator(QChar c) const;
    // Where input goes: the selection's start, its positions emptied, or the cursor.
    qsizetype TakeSelection();
    void TypeText(const QString& text);
    void ClearRange(qsizetype from, qsizetype to);
    void Refuse();
    QString Displayed() const;
    void Show(qsizetype cursor);
    // Shows the values after a change from `before`, which undo gives back.
    void Commit(const QString& before, qsizetype cursor);
    QMenu* CreateContextMenu();

    QString mask_;      // as given, '#' for each position
    QString literals_;  // the mask with the locale's separators
    QString values_;    // one char per position, blank when empty
    QStringList undo_;  // earlier values, the latest last
    QStringList redo_;  // undone values, the latest last
};
