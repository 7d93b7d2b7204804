#pragma once
// Command-line words as the program received them. A path reaches the file
// system as the bytes the user typed, but the parser works on QString: each
// argv entry is decoded as UTF-8, and every byte that is not part of valid
// UTF-8 is kept as the lone surrogate U+DC00 + byte (no valid UTF-8 text
// decodes to one), so that localPath gives the exact bytes back.

#include <QString>
#include <QStringList>

#include <string>

namespace cams::cli {

// One argv entry as text, reversible by localPath.
[[nodiscard]] QString argumentText(const char *bytes);

// Every argv entry after the program's name.
[[nodiscard]] QStringList argumentTexts(int argc, const char *const *argv);

// The bytes of an argument given as a path (or any text) for the file system.
[[nodiscard]] std::string localPath(const QString &argument);

// A path as typed, quoted for a message.
[[nodiscard]] QString quotedArgument(const QString &path);

// A name or a value as typed, without the blanks (spaces, tabs, line
// breaks) at both ends.
[[nodiscard]] QString trimmedWord(const QString &argument);

// An option's name as typed, without its dashes and any "=VALUE":
// "--wait=5" → "wait".
[[nodiscard]] QString bareOption(QString word);

// How many characters must be inserted, removed or replaced to make `a`
// into `b`: how far a mistyped word is from the one meant.
[[nodiscard]] qsizetype editDistance(const QString &a, const QString &b);

} // namespace cams::cli
