#pragma once
// Answers the window's message boxes from inside their own event loops and
// records what each one showed.
#include "form/FormLayer.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>

struct ShownBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format;
    QString focusAfter; // objectName of the focus widget once the box had closed
    bool answered;
};

class MsgBoxRecorder {
public:
    // hold > 0 keeps that many boxes open before answering them newest first.
    explicit MsgBoxRecorder(int hold = 0);
    ~MsgBoxRecorder();
    QList<ShownBox> boxes;

private:
    int m_hold;
    QObject m_context; // ends the recorder's pending callbacks with it
};
