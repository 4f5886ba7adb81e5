#include "support/MsgBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

MsgBoxRecorder::MsgBoxRecorder(int hold) : m_hold(hold)
{
    form::SetMsgBoxHook([this](QMessageBox *box) {
        boxes.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->textFormat(), {}});
        const QList<QMessageBox *> open = form::OpenMessageBoxes();
        if (open.size() < m_hold)
            return; // keep it open until enough are stacked
        // Newest first; each box's loop ends as the loops above it return.
        const qsizetype first = boxes.size() - open.size();
        for (auto it = open.crbegin(); it != open.crend(); ++it)
            (*it)->button(QMessageBox::Ok)->click();
        QTimer::singleShot(0, [this, first] {
            QWidget *f = QApplication::focusWidget();
            for (qsizetype i = first; i < boxes.size(); ++i)
                boxes[i].focusAfter = f ? f->objectName() : QString();
        });
    });
}

MsgBoxRecorder::~MsgBoxRecorder() { form::SetMsgBoxHook(nullptr); }
