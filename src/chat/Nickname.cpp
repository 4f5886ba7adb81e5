/*
 * Upper-cases nicknames within the code page, and checks the nickname before the server field,
 * turning the first refusal found into the prompt to show.
 */
#include "chat/Nickname.h"

#include "net/AnsiCodec.h"

namespace chat {

namespace {
// An encoded "?" is taken to mean the code page lacks the character, so a real question mark is
// let through first.
bool inCodePage(char16_t c) { return c == u'?' || net::encodeAnsi(QStringView(&c, 1)) != "?"; }
} // namespace

QString upperCaseNick(QStringView nick)
{
    QString out = nick.toString();
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isSurrogate())
            continue;
        const QChar upper = c.toUpper(); // the one-to-one mapping: ß stays ß
        if (upper != c && inCodePage(upper.unicode()))
            out[i] = upper;
    }
    return out;
}

Refusal checkConnect(QStringView nick, QStringView server)
{
    // Only a single blank is refused; two blanks pass.
    if (nick.isEmpty() || nick == u" ")
        return Refusal::Nickname;
    if (server.isEmpty())
        return Refusal::Server;
    return Refusal::None;
}

QString refusalPrompt(Refusal r)
{
    switch (r) {
    case Refusal::Nickname:
        return QStringLiteral("Enter a Nickname.");
    case Refusal::Server:
        return QStringLiteral("Enter a Remote Server Name or IP.");
    case Refusal::None:
        break;
    }
    return {};
}

} // namespace chat
