#pragma once

// What the window tests (Qt Test, offscreen) share: finding a window's
// children by their object names, and answering the modal message boxes
// a window opens, recording what they showed.

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace testsupport {

// The child named `name` (the .ui file's object name); the test ends when there is none.
template <typename T>
T* Child(QWidget& window, const char* name) {
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) {
        qFatal("no %s", name);
    }
    return child;
}

// Polls for the next modal dialog of type T and hands it to `act`, once.
template <typename T>
void OnNextDialog(std::function<void(T*)> act) {
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act = std::move(act)] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        act(dialog);
    });
    poll->start(10);
}

// What a message box showed before the test answered it.
struct SeenBox {
    bool seen = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString details;  // the informative text
    Qt::TextFormat format = Qt::AutoText;
    int buttons = 0;
};

// Answers the next modal message box with `button`, recording what it showed.
inline void AnswerNextBox(SeenBox& seen, QMessageBox::StandardButton button) {
    OnNextDialog<QMessageBox>([&seen, button](QMessageBox* box) {
        seen = {true,
                box->icon(),
                box->windowTitle(),
                box->text(),
                box->informativeText(),
                box->textFormat(),
                static_cast<int>(box->buttons().size())};
        box->button(button)->click();
    });
}

// Closes the next modal message box with OK, recording what it showed.
inline void CloseNextBox(SeenBox& seen) { AnswerNextBox(seen, QMessageBox::Ok); }

// Answers the next message box with its button of `role`, keeping its text.
inline void AnswerNextBox(QString& text, QMessageBox::ButtonRole role) {
    OnNextDialog<QMessageBox>([&text, role](QMessageBox* box) {
        text = box->text();
        for (QAbstractButton* b : box->buttons()) {
            if (box->buttonRole(b) == role) {
                b->click();
                return;
            }
        }
        qFatal("no button of that role");
    });
}

// Answers the next modal message box with Yes.
inline void ConfirmNextBox() {
    OnNextDialog<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
}

}  // namespace testsupport
