#include "support/MsgBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

MsgBoxRecorder::MsgBoxRecorder(int hold) : m_hold(hold)
{
    form::SetMsgBoxHook([this](QMessageBox *box) {
        boxes.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->textFormat(),
            {}, false});
        const QList<QMessageBox *> open = form::OpenMessageBoxes();
        if (open.size() < m_hold)
            return; // keep it open until enough are stacked
        // Newest first; each box's loop ends as the loops above it return.
        for (auto it = open.crbegin(); it != open.crend(); ++it)
            (*it)->button(QMessageBox::Ok)->click();
        QTimer::singleShot(0, &m_context, [this] {
            QWidget *f = QApplication::focusWidget();
            for (ShownBox &b : boxes)
                if (!b.answered) {
                    b.answered = true;
                    b.focusAfter = f ? f->objectName() : QString();
                }
        });
    });
}

MsgBoxRecorder::~MsgBoxRecorder() { form::SetMsgBoxHook(nullptr); }
