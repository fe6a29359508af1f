#pragma once

#include <QLineEdit>
#include <QLocale>
#include <QString>

// A fixed-length edit for masks such as "##/##/####": each '#' position takes
// a digit, '+', '-' or a blank and may stay empty; '/' stands for the
// locale's date separator and ':' for its time separator, and both are fixed.
// Typing overwrites; any other key is refused with a beep.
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

    static QChar DateSeparator(const QLocale& locale);
    static QChar TimeSeparator(const QLocale& locale);

signals:
    // A key or pasted character was refused (after the beep).
    void Refused();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    static constexpr QChar kEmpty = u'_';

    bool IsSlot(qsizetype i) const { return i >= 0 && i < mask_.size() && mask_[i] == u'#'; }
    void TypeText(const QString& text);
    void ClearRange(qsizetype from, qsizetype to);
    void Refuse();
    QString Displayed() const;
    void Show(qsizetype cursor);

    QString mask_;      // as given, '#' for each position
    QString literals_;  // the mask with the locale's separators
    QString values_;    // one char per position, blank when empty
};
