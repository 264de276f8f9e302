#pragma once

// Answers the dialogs, boxes and menus a test's click opens, once each is up,
// through their widgets as a user would; what message boxes said is kept.

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

class ModalAnswerer : public QObject {
public:
    void answer(std::function<void(QWidget*)> how) {
        answers.append(std::move(how));
        if (!timer.isActive())
            timer.start(5);
    }
    QStringList seenTexts;
    int pending() const { return int(answers.size()); }

    ModalAnswerer() {
        connect(&timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activePopupWidget();
            if (!modal)
                modal = QApplication::activeModalWidget();
            if (!modal || answers.isEmpty())
                return;
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                seenTexts << box->windowTitle() + QLatin1Char('|') + box->text();
            auto how = answers.takeFirst();
            how(modal);
            if (answers.isEmpty())
                timer.stop();
        });
    }

private:
    QList<std::function<void(QWidget*)>> answers;
    QTimer timer;
};

// Picks path in a file dialog. `unchecked` hands it over as the dialog would
// once it took it, past the checks a dialog makes (a folder, a missing file).
inline void chooseInDialog(QWidget* modal, const QString& path, bool unchecked = false) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    QVERIFY(dialog);
    dialog->selectFile(path);
    if (unchecked)
        QMetaObject::invokeMethod(dialog, "done", Q_ARG(int, QDialog::Accepted));
    else
        QMetaObject::invokeMethod(dialog, "accept");
}

inline void pressOk(QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY2(box, modal->metaObject()->className());
    box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->accept();
}

// Picks the menu's entry of that text.
inline void pickFromMenu(QWidget* popup, const QString& text) {
    auto* menu = qobject_cast<QMenu*>(popup);
    QVERIFY(menu);
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Return);
            return;
        }
    }
    QFAIL("no such menu entry");
}
