/*
 * An application-wide event filter notices modal message boxes on their Show event and hands each
 * one to a callback from a zero timer, by which time the box's own loop can run it. The recorder
 * builds on that: it notes what a box showed, clicks OK once enough boxes are stacked, and fills
 * in the focus afterwards.
 */
#include "support/MsgBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QTimer>

MsgBoxWatch::MsgBoxWatch(std::function<void(QMessageBox *)> seen) : m_seen(std::move(seen))
{
    qApp->installEventFilter(this);
}

MsgBoxWatch::~MsgBoxWatch() { qApp->removeEventFilter(this); }

QList<QMessageBox *> MsgBoxWatch::Open() const
{
    QList<QMessageBox *> out;
    for (const QPointer<QMessageBox> &p : m_open)
        if (p)
            out << p;
    return out;
}

bool MsgBoxWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (box && box->isModal() && !m_open.contains(box)) {
            m_open.append(box);
            // Looked at once the box's own event loop runs.
            QTimer::singleShot(0, box, [this, p = QPointer<QMessageBox>(box)] {
                if (p)
                    m_seen(p);
            });
        }
    } else if (event->type() == QEvent::Hide) {
        // For other widgets the cast gives null, so this only clears entries of destroyed boxes.
        m_open.removeAll(qobject_cast<QMessageBox *>(watched));
        m_open.removeAll(nullptr);
    }
    return false;
}

MsgBoxRecorder::MsgBoxRecorder(int hold) : m_hold(hold), m_watch([this](QMessageBox *box) { shown(box); }) { }

void MsgBoxRecorder::shown(QMessageBox *box)
{
    boxes.append(
        {box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->textFormat(), {}, false});
    // A copy, since each click below hides a box and thereby shortens the watch's own list.
    const QList<QMessageBox *> open = m_watch.Open();
    // With a hold of 3 the first two boxes stay open and the third answers all three; with 0 each
    // is answered at once.
    if (open.size() < m_hold)
        return; // keep it open until enough are stacked
    // Newest first; each box's loop ends as the loops above it return.
    for (auto it = open.crbegin(); it != open.crend(); ++it)
        (*it)->button(QMessageBox::Ok)->click();
    QTimer::singleShot(0, &m_watch, [this] {
        QWidget *f = QApplication::focusWidget();
        for (ShownBox &b : boxes)
            if (!b.answered) {
                b.answered = true;
                b.focusAfter = f ? f->objectName() : QString();
            }
    });
}
