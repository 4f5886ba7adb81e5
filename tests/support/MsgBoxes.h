#pragma once
// Message boxes as a test meets them: found as the application shows them,
// with no hook inside the program, and handled from inside their own event
// loops.
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

// Runs `seen` for every modal message box shown while it lives, once the box's
// own event loop runs. `seen` may close the box or leave it open.
class MsgBoxWatch : public QObject {
public:
    explicit MsgBoxWatch(std::function<void(QMessageBox *)> seen);
    ~MsgBoxWatch() override;

    // The boxes shown and not yet closed, oldest first.
    QList<QMessageBox *> Open() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void(QMessageBox *)> m_seen;
    QList<QPointer<QMessageBox>> m_open;
};

struct ShownBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format;
    QString focusAfter; // objectName of the focus widget once the box had closed
    bool answered;
};

// Answers every box and records what each one showed.
class MsgBoxRecorder {
public:
    // hold > 0 keeps that many boxes open before answering them newest first.
    explicit MsgBoxRecorder(int hold = 0);
    QList<ShownBox> boxes;

private:
    void shown(QMessageBox *box);

    int m_hold;
    MsgBoxWatch m_watch;
};
