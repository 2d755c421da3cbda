#pragma once

#include <QString>
#include <QStringList>

#include <initializer_list>

// A text the window shows, kept as its untranslated source and arguments so that a language
// change can make it again in the new language. A text of unknown origin stays as it is.
class UiText
{
public:
    UiText() = default;
    // context and source must outlive the object (string literals); at most nine arguments.
    UiText(const char *context, const char *source, QStringList args = {});
    static UiText fixed(const QString &text);

    // Which of the sources (context), translated as now and with each placeholder standing for
    // any argument, gives text. Where several give it, the one whose own words cover most of it
    // wins (the first listed on a tie): "failed (error %1): %2" over "failed (error %1)." for a
    // message that ends in ")." itself. A text that none gives is kept as it is.
    static UiText recognise(const QString &text, const char *context, std::initializer_list<const char *> sources);

    // The text in the language installed now; an argument's own "%1" stays as it is.
    QString text() const;

private:
    const char *context = nullptr;
    const char *source = nullptr; // null: fixedText is shown as it is
    QStringList args;
    QString fixedText;
};
