#pragma once
// Rules of the nickname field and the Connect command's checks.
#include <QString>
#include <QStringView>

namespace chat {

// The Connect button can be pressed while the field holds any text at all.
inline bool connectEnabledFor(QStringView nick) { return !nick.isEmpty(); }

// Upper-cases character by character: a character whose capital is not one
// character of the code page stays as it is, so the length never changes.
QString upperCaseNick(QStringView nick);

enum class Refusal { None, Nickname, Server };

// The Connect command refuses an empty nickname or one of a single blank, then an
// empty server field. Nothing is trimmed.
Refusal checkConnect(QStringView nick, QStringView server);
QString refusalPrompt(Refusal r);

} // namespace chat
