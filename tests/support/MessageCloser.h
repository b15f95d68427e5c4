#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace kvtest {

// Answers No to every message box that shows while it lives, keeping the
// boxes' texts in the order they showed.
struct MessageCloser {
    QTimer timer;
    QStringList texts;
    MessageCloser() {
        timer.setInterval(50);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    texts << box->text();
                    box->done(QMessageBox::No);
                }
        });
        timer.start();
    }
};

} // namespace kvtest
