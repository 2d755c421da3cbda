#include "uitext.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <array>
#include <utility>

namespace {

constexpr qsizetype kMaxArgs = 9;

// All arguments in one arg call: chained calls would read a "%1" inside an argument as the
// next placeholder.
template <std::size_t... I>
QString argInOnePass(const QString &pattern, const QStringList &args, std::index_sequence<I...>)
{
    return pattern.arg(args.at(I)...);
}

template <std::size_t... N>
constexpr auto argFillers(std::index_sequence<N...>)
{
    using Filler = QString (*)(const QString &, const QStringList &);
    return std::array<Filler, sizeof...(N)>{[](const QString &pattern, const QStringList &args) {
        return argInOnePass(pattern, args, std::make_index_sequence<N + 1>());
    }...};
}

} // namespace

UiText::UiText(const char *context, const char *source, QStringList args)
    : context(context), source(source), args(std::move(args))
{
    Q_ASSERT(this->args.size() <= kMaxArgs);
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
    static constexpr auto fill = argFillers(std::make_index_sequence<kMaxArgs>());
    const QString pattern = QCoreApplication::translate(context, source);
    if (args.isEmpty())
        return pattern;
    return fill.at(std::size_t(qMin(args.size(), kMaxArgs) - 1))(pattern, args);
}
