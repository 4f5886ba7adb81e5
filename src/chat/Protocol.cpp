/*
 * Builds the chat line and the failure prompt by plain concatenation: "Ann" and "hi" give "<Ann>
 * hi".
 */
#include "chat/Protocol.h"

namespace chat {

QString BuildChatLine(QStringView nick, QStringView message)
{
    QString line;
    // The three extra units are '<', '>' and the blank.
    line.reserve(nick.size() + message.size() + 3);
    line += u'<';
    line += nick;
    line += u"> ";
    line += message;
    return line;
}

QString FailureReportText(std::int32_t number, QStringView description)
{
    QString text = QString::number(number);
    text += u": ";
    text += description;
    return text;
}

} // namespace chat
