/*
 * Converts one argument to a quoted form and splits a whole command line back into arguments, both
 * under the same backslash-and-quote rules. quoteWindowsArgument wraps every result in quotes, so
 * blanks inside stay part of the argument and an empty argument still appears.
 */
#include "windowscommandline.h"

#include <utility>

namespace platform {

namespace {

// Only space and tab separate arguments outside quotes.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

QString quoteWindowsArgument(const QString &argument)
{
    QString quoted(QLatin1Char('"'));
    // Backslashes are counted rather than copied, because how many to write depends on what
    // follows them: a\"b (backslash before a quote) becomes "a\\\"b", three backslashes then the
    // quote.
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Backslashes before a quote are taken in pairs; one more makes the quote literal.
            quoted += QString(backslashes * 2 + 1, QLatin1Char('\\'));
            quoted += c;
        } else {
            quoted += QString(backslashes, QLatin1Char('\\'));
            quoted += c;
        }
        // A backslash run ends at any other character.
        backslashes = 0;
    }
    // Those before the closing quote would escape it.
    quoted += QString(backslashes * 2, QLatin1Char('\\'));
    quoted += QLatin1Char('"');
    return quoted;
}

QStringList splitWindowsCommandLine(const QString &commandLine)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    const qsizetype size = commandLine.size();
    // i is advanced inside the body because a backslash run or a doubled quote uses several
    // characters at once.
    for (qsizetype i = 0; i < size;) {
        const QChar c = commandLine.at(i);
        // A run of blanks gives no empty arguments, since inArgument is already false after the
        // first one.
        if (!quoted && isBlank(c)) {
            if (inArgument)
                arguments.append(std::exchange(current, QString()));
            inArgument = false;
            ++i;
            continue;
        }
        // Any other character, an opening quote included, starts an argument, so "" alone gives
        // one empty argument.
        inArgument = true;
        if (c == QLatin1Char('\\')) {
            qsizetype run = 0;
            while (i < size && commandLine.at(i) == QLatin1Char('\\')) {
                ++run;
                ++i;
            }
            // A run of 3 before a quote gives one backslash and a literal quote; a run of 2 gives
            // one backslash, and the quote then opens or closes quoting.
            if (i < size && commandLine.at(i) == QLatin1Char('"')) {
                current += QString(run / 2, QLatin1Char('\\'));
                if (run % 2 == 1) {
                    current += QLatin1Char('"');
                    ++i;
                }
                // An even run leaves the quote to be read as a delimiter.
            } else {
                current += QString(run, QLatin1Char('\\'));
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Inside quotes a doubled quote stands for one literal quote.
            if (quoted && i + 1 < size && commandLine.at(i + 1) == QLatin1Char('"')) {
                current += QLatin1Char('"');
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // The last argument has no blank after it to end it.
    if (inArgument)
        arguments.append(current);
    return arguments;
}

} // namespace platform
