#include "uitext.h"

#include <QCoreApplication>

UiText::UiText(const char *context, const char *source, QStringList args)
    : context(context), source(source), args(std::move(args))
{
}

UiText UiText::fixed(const QString &text)
{
    UiText result;
    result.fixedText = text;
    return result;
}

UiText UiText::recognise(const QString &text, const char *context, std::initializer_list<const char *> sources)
{
    static const QString placeholder = QStringLiteral("%1");
    for (const char *source : sources) {
        const QString translated = QCoreApplication::translate(context, source);
        const qsizetype at = translated.indexOf(placeholder);
        if (at < 0) {
            if (text == translated)
                return UiText(context, source);
            continue;
        }
        const QString before = translated.left(at);
        const QString after = translated.mid(at + placeholder.size());
        if (text.size() >= before.size() + after.size() && text.startsWith(before) && text.endsWith(after))
            return UiText(context, source, {text.mid(before.size(), text.size() - before.size() - after.size())});
    }
    return fixed(text);
}

QString UiText::text() const
{
    if (!source)
        return fixedText;
    QString result = QCoreApplication::translate(context, source);
    for (const QString &arg : args)
        result = result.arg(arg);
    return result;
}
