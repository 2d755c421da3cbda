#include "uitext.h"

#include <QCoreApplication>
#include <QMap>
#include <QtGlobal>

#include <array>
#include <optional>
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

// A translated source cut at its placeholders "%1" to "%9": pieces[i] is the fixed text before
// the placeholder numbers[i], and the last piece follows the last placeholder.
struct CutSource {
    QStringList pieces;
    QList<int> numbers;
};

CutSource cutAtPlaceholders(const QString &source)
{
    CutSource cut;
    qsizetype pieceStart = 0;
    for (qsizetype i = 0; i + 1 < source.size(); ++i) {
        const QChar digit = source.at(i + 1);
        if (source.at(i) != u'%' || digit < u'1' || digit > u'9')
            continue;
        cut.pieces.append(source.sliced(pieceStart, i - pieceStart));
        cut.numbers.append(digit.digitValue());
        pieceStart = i + 2;
        ++i;
    }
    cut.pieces.append(source.sliced(pieceStart));
    return cut;
}

// The arguments, in the order of their placeholders' numbers, by which the cut source gives
// text: each is the text between two fixed pieces, found from the left, so that an earlier
// argument is as short as it can be (a later one may hold the fixed text that follows the
// earlier, as a device's message may hold "): "). None when the source cannot give text, also
// when a placeholder used twice would stand for two different texts.
std::optional<QStringList> argumentsOf(const QString &text, const CutSource &cut)
{
    const QString &first = cut.pieces.first();
    const QString &last = cut.pieces.last();
    if (cut.numbers.isEmpty())
        return text == first ? std::optional<QStringList>(QStringList()) : std::nullopt;
    if (!text.startsWith(first))
        return std::nullopt;
    QMap<int, QString> byNumber;
    qsizetype at = first.size();
    for (qsizetype i = 0; i < cut.numbers.size(); ++i) {
        qsizetype end = 0;
        if (i + 1 < cut.numbers.size()) {
            end = text.indexOf(cut.pieces.at(i + 1), at);
            if (end < 0)
                return std::nullopt;
        } else {
            end = text.size() - last.size();
            if (end < at || !text.endsWith(last))
                return std::nullopt;
        }
        const QString arg = text.sliced(at, end - at);
        const auto known = byNumber.constFind(cut.numbers.at(i));
        if (known != byNumber.cend() && *known != arg)
            return std::nullopt;
        byNumber.insert(cut.numbers.at(i), arg);
        at = end + cut.pieces.at(i + 1).size();
    }
    return byNumber.values();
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
    UiText best = fixed(text);
    qsizetype bestOwnWords = -1;
    for (const char *source : sources) {
        const CutSource cut = cutAtPlaceholders(QCoreApplication::translate(context, source));
        const std::optional<QStringList> args = argumentsOf(text, cut);
        if (!args)
            continue;
        qsizetype ownWords = 0;
        for (const QString &piece : cut.pieces)
            ownWords += piece.size();
        if (ownWords > bestOwnWords) {
            best = UiText(context, source, *args);
            bestOwnWords = ownWords;
        }
    }
    return best;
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
