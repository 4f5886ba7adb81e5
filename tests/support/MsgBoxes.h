#pragma once
// Answers the window's message boxes from inside their own event loops and
// records what each one showed. Boxes are found as the application shows them,
// with no hook inside the program.
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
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

class MsgBoxRecorder : public QObject {
public:
    // hold > 0 keeps that many boxes open before answering them newest first.
    explicit MsgBoxRecorder(int hold = 0);
    ~MsgBoxRecorder() override;
    QList<ShownBox> boxes;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void shown(QMessageBox *box);

    int m_hold;
    QList<QPointer<QMessageBox>> m_open; // oldest first
};
