#include "support/MsgBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QTimer>

MsgBoxRecorder::MsgBoxRecorder(int hold) : m_hold(hold) { qApp->installEventFilter(this); }

MsgBoxRecorder::~MsgBoxRecorder() { qApp->removeEventFilter(this); }

bool MsgBoxRecorder::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (box && box->isModal() && !m_open.contains(box)) {
            m_open.append(box);
            // Looked at once the box's own event loop runs.
            QTimer::singleShot(0, box, [this, p = QPointer<QMessageBox>(box)] {
                if (p)
                    shown(p);
            });
        }
    } else if (event->type() == QEvent::Hide) {
        m_open.removeAll(qobject_cast<QMessageBox *>(watched));
    }
    return false;
}

void MsgBoxRecorder::shown(QMessageBox *box)
{
    boxes.append(
        {box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->textFormat(), {}, false});
    m_open.removeAll(nullptr);
    if (m_open.size() < m_hold)
        return; // keep it open until enough are stacked
    // Newest first; each box's loop ends as the loops above it return.
    const QList<QPointer<QMessageBox>> open = m_open;
    for (auto it = open.crbegin(); it != open.crend(); ++it)
        if (*it)
            (*it)->button(QMessageBox::Ok)->click();
    QTimer::singleShot(0, this, [this] {
        QWidget *f = QApplication::focusWidget();
        for (ShownBox &b : boxes)
            if (!b.answered) {
                b.answered = true;
                b.focusAfter = f ? f->objectName() : QString();
            }
    });
}
