/*
 * Turns the simulator's command line into a configured TilvaronSimulator plus log and stdin
 * settings, and returns Run, Help or Error with a message. parseNumber reads every integer; Parser
 * wraps QCommandLineParser so that a bad numeric option falls back to its default while the first
 * such error is kept. parse applies options in a fixed order: train size, per-coach values,
 * firmware block, magnet pace, fault plan, then pacing. Errors in --cv, --text-id,
 * --fw-build-time, --fw-text, --late-delay and the probabilities return at once, so they are
 * reported ahead of the numeric errors gathered in Parser, while a bad --pacing is reported only
 * when all numbers read. out is filled only on Run.
 */
#include "simcommandline.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QTimeZone>

#include <limits>
#include <optional>
#include <utility>

namespace tilvaronsim {

namespace {

// Decimal, or hexadecimal with 0x; nothing else (a leading 0 is not octal here).
std::optional<qint64> parseNumber(QString text, qint64 min, qint64 max)
{
    // Surrounding blanks are allowed, which also lets list items be written as '1, 2'. Examples: '
    // 0x1F ' gives 31, '-0x10' gives -16, and '010' gives 10.
    text = text.trimmed();
    bool ok = false;
    qint64 value = 0;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toLongLong(&ok, 16);
    else if (text.startsWith(QLatin1String("-0x"), Qt::CaseInsensitive))
        value = -text.mid(3).toLongLong(&ok, 16);
    else
        value = text.toLongLong(&ok, 10);
    // Both bounds are inclusive; unreadable text and an out-of-range value both give nullopt.
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

// Keeps the first numeric error beside the parser, so parse can go on reading options after a bad
// number and report it once near the end.
struct Parser
{
    QCommandLineParser p;
    QString error;

    // The value, or the fallback when the option is absent or wrong; the first error is kept.
    qint64 number(const QString &option, qint64 min, qint64 max, qint64 fallback)
    {
        if (!p.isSet(option))
            return fallback;
        const auto v = parseNumber(p.value(option), min, max);
        if (!v && error.isEmpty())
            error = QStringLiteral("--%1: '%2' is not a number from %3 to %4")
                        .arg(option, p.value(option)).arg(min).arg(max);
        // Example: --coaches 40 against a maximum of 31 records the error and yields the fallback
        // 3, so building goes on with a valid count until the error is reported.
        return v.value_or(fallback);
    }

    // Reads each comma-separated item with parseNumber. More items than maxCount, or any
    // unreadable item, records the first error and returns an empty list, so no item is applied.
    // Fewer items are fine: '5,-3' for four coaches sets only the first two.
    QList<qint64> list(const QString &option, qint64 min, qint64 max, int maxCount)
    {
        QList<qint64> values;
        if (!p.isSet(option))
            return values;
        // An empty value still splits into one empty item, which parseNumber then rejects.
        const QStringList items = p.value(option).split(QLatin1Char(','));
        if (items.size() > maxCount) {
            if (error.isEmpty())
                error = QStringLiteral("--%1: %2 values for %3 coaches").arg(option).arg(items.size()).arg(maxCount);
            return {};
        }
        for (const QString &item : items) {
            const auto v = parseNumber(item, min, max);
            if (!v) {
                if (error.isEmpty())
                    error = QStringLiteral("--%1: '%2' is not a number from %3 to %4").arg(option, item).arg(min).arg(max);
                return {};
            }
            values.append(*v);
        }
        return values;
    }
};

// Plain seconds are tried first, so '86400' never reaches the ISO parser. Otherwise the ISO 8601
// text is converted to seconds and kept only if it fits the unsigned 32-bit stamp, from 1970 up to
// early 2106.
std::optional<quint32> parseBuildTime(const QString &text)
{
    if (const auto seconds = parseNumber(text, 0, 0xFFFFFFFFLL))
        return quint32(*seconds);
    QDateTime t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid())
        return std::nullopt;
    if (t.timeSpec() == Qt::LocalTime)
        t.setTimeZone(QTimeZone::utc()); // a time without zone means UTC, like the build stamp
    const qint64 s = t.toSecsSinceEpoch();
    if (s < 0 || s > 0xFFFFFFFFLL)
        return std::nullopt;
    return quint32(s);
}

} // namespace

SimCommandLine::Outcome SimCommandLine::parse(const QStringList &arguments, SimCommandLine &out, QString &message)
{
    Parser ps;
    QCommandLineParser &p = ps.p;
    p.setApplicationDescription(QStringLiteral(
        "Simulated Tilvaron programming device with a locomotive and KYR coach decoders.\n"
        "Prints the path of its serial terminal on the first line and serves until killed or until\n"
        "standard input closes."));
    p.addHelpOption();
    p.addOptions({
        {{QStringLiteral("n"), QStringLiteral("coaches")}, QStringLiteral("Number of coaches (0-31, default 3)."), QStringLiteral("count")},
        {QStringLiteral("end-marks"), QStringLiteral("End marks of the coaches from the locomotive on, comma-separated (-32768..32767)."), QStringLiteral("list")},
        {QStringLiteral("consist-ids"), QStringLiteral("Consist IDs the coaches already hold, comma-separated (0 = none)."), QStringLiteral("list")},
        {QStringLiteral("cv"), QStringLiteral("Initial CV: coach:cv=value, coach 0 the locomotive, cv from 1 (repeatable)."), QStringLiteral("spec")},
        {QStringLiteral("text-id"), QStringLiteral("Initial text ID: coach=text, coach 0 the locomotive, at most 12 bytes (repeatable)."), QStringLiteral("spec")},
        {QStringLiteral("fw-major"), QStringLiteral("Firmware major version (default 1)."), QStringLiteral("n")},
        {QStringLiteral("fw-minor"), QStringLiteral("Firmware minor version (default 0)."), QStringLiteral("n")},
        {QStringLiteral("fw-build-time"), QStringLiteral("Firmware build time: seconds since 1970 or ISO 8601, UTC (default 2025-06-01T00:00:00Z)."), QStringLiteral("time")},
        {QStringLiteral("fw-text"), QStringLiteral("Firmware text: hash, blank, description."), QStringLiteral("text")},
        {QStringLiteral("magnet-pace"), QStringLiteral("Milliseconds the magnet stays over each coach after a reset (default 1000, 0 = it does not move)."), QStringLiteral("ms")},
        {QStringLiteral("pace-link"), QStringLiteral("Take the serial time of 9600 baud 8N1 for every byte.")},
        {QStringLiteral("pace-track"), QStringLiteral("Take the DCC track time of every packet.")},
        {QStringLiteral("pacing"), QStringLiteral("Pacing model: 'serial' (9600 baud 8N1 both ways, the worst case) or 'usb' (frames at full-speed USB); both take the DCC track time of every packet."), QStringLiteral("model")},
        {QStringLiteral("drop-reply"), QStringLiteral("Do not answer the n-th frame (from 1)."), QStringLiteral("n")},
        {QStringLiteral("drop-probability"), QStringLiteral("Drop each reply with this probability (0..1)."), QStringLiteral("p")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the drop and late probabilities (default 1)."), QStringLiteral("n")},
        {QStringLiteral("wrong-verify"), QStringLiteral("Answer the next n verify questions wrongly (-1 = all)."), QStringLiteral("n")},
        {QStringLiteral("corrupt-write"), QStringLiteral("Store a wrong value for the next n writes (-1 = all)."), QStringLiteral("n")},
        {QStringLiteral("split-replies"), QStringLiteral("Send every reply in two writes.")},
        {QStringLiteral("garbage-before"), QStringLiteral("Send noise just before the reply to the n-th frame (0 = before every reply)."), QStringLiteral("n")},
        {QStringLiteral("reply-delay"), QStringLiteral("Delay every reply by this many milliseconds."), QStringLiteral("ms")},
        {QStringLiteral("late-reply"), QStringLiteral("Hold the reply to the n-th frame back (see --late-delay)."), QStringLiteral("n")},
        {QStringLiteral("late-every"), QStringLiteral("Hold the reply to every n-th frame back."), QStringLiteral("n")},
        {QStringLiteral("late-probability"), QStringLiteral("Hold each reply back with this probability (0..1; dice from --seed)."), QStringLiteral("p")},
        {QStringLiteral("late-delay"), QStringLiteral("Milliseconds a held reply waits, or min-max for a delay drawn per reply (default 2500)."), QStringLiteral("ms")},
        {QStringLiteral("unplug-after"), QStringLiteral("Vanish right after the n-th frame."), QStringLiteral("n")},
        {QStringLiteral("log"), QStringLiteral("Log every frame to the end of this file ('-' = standard error)."), QStringLiteral("file")},
        {QStringLiteral("ignore-stdin"), QStringLiteral("Keep serving when standard input closes.")},
    });
    // Unknown options and options missing their value end here with QCommandLineParser's own error
    // text.
    if (!p.parse(arguments)) {
        message = p.errorText();
        return Error;
    }
    // Help wins over every check below, including a bad numeric value.
    if (p.isSet(QStringLiteral("help"))) {
        message = p.helpText();
        return Help;
    }
    if (!p.positionalArguments().isEmpty()) {
        message = QStringLiteral("unexpected argument '%1'").arg(p.positionalArguments().first());
        return Error;
    }

    // The train has to exist before the per-coach options because they index it. Its count also
    // bounds the list lengths and the coach numbers accepted by --cv and --text-id.
    const int coaches = int(ps.number(QStringLiteral("coaches"), 0, Train::kMaxCoaches, 3));
    auto sim = std::make_unique<TilvaronSimulator>(coaches);
    Train &train = sim->train();

    const QList<qint64> endMarks = ps.list(QStringLiteral("end-marks"), -32768, 32767, coaches);
    // Index i counts from the coach next to the locomotive, so the first value goes to coach(0).
    // After a list error endMarks is empty and nothing is set.
    for (int i = 0; i < endMarks.size(); ++i)
        train.coach(i).setEndMark(qint16(endMarks.at(i)));
    // IDs range from 0 to kMaxCoaches, and 0 means the coach holds none.
    const QList<qint64> consistIds = ps.list(QStringLiteral("consist-ids"), 0, Train::kMaxCoaches, coaches);
    for (int i = 0; i < consistIds.size(); ++i)
        train.coach(i).setConsistId(int(consistIds.at(i)));

    // -1 marks a part that does not read.
    const auto part = [](const QString &text, qint64 min, qint64 max) { return parseNumber(text, min, max).value_or(-1); };
    for (const QString &spec : p.values(QStringLiteral("cv"))) {
        const int colon = spec.indexOf(QLatin1Char(':'));
        const int equals = spec.indexOf(QLatin1Char('='));
        // colon > 0 requires a coach number before the colon, and equals > colon requires the '='
        // after it; otherwise the part is -1. Example: '2:29=6' gives colon 1, equals 4, coach 2,
        // cv 29, value 6, and stores 6 at index 28 of coach(1).
        const qint64 coach = colon > 0 ? part(spec.left(colon), 0, coaches) : -1;
        // The CV bound depends on the target: kCvCount for the locomotive, kCvMemorySize for a
        // coach.
        const int cvMax = coach == 0 ? LocoDecoder::kCvCount : CoachDecoder::kCvMemorySize;
        const qint64 cv = equals > colon ? part(spec.mid(colon + 1, equals - colon - 1), 1, cvMax) : -1;
        const qint64 value = equals > colon ? part(spec.mid(equals + 1), 0, 255) : -1;
        if (coach < 0 || cv < 0 || value < 0) {
            message = QStringLiteral("--cv: '%1' is not coach:cv=value with coach 0-%2, cv 1-%3, value 0-255")
                          .arg(spec).arg(coaches).arg(cvMax);
            return Error;
        }
        // Coach number 0 picks the locomotive, and n picks coach(n - 1). CV numbers counted from 1
        // become indices counted from 0.
        DecoderMemory &memory = coach == 0 ? train.loco().memory() : train.coach(int(coach) - 1).memory();
        memory.setCv(int(cv) - 1, quint8(value));
    }
    for (const QString &spec : p.values(QStringLiteral("text-id"))) {
        const int equals = spec.indexOf(QLatin1Char('='));
        // Without '=', or with '=' first, coach is -1 and the spec is refused. The text after '='
        // may be empty.
        const qint64 coach = equals > 0 ? part(spec.left(equals), 0, coaches) : -1;
        // The length limit is checked on the local 8-bit bytes, so one non-ASCII character may use
        // more than one of the kTextIdSize bytes.
        const QByteArray text = spec.mid(equals + 1).toLocal8Bit();
        if (coach < 0 || text.size() > DecoderMemory::kTextIdSize) {
            message = QStringLiteral("--text-id: '%1' is not coach=text with coach 0-%2 and at most %3 bytes")
                          .arg(spec).arg(coaches).arg(DecoderMemory::kTextIdSize);
            return Error;
        }
        DecoderMemory &memory = coach == 0 ? train.loco().memory() : train.coach(int(coach) - 1).memory();
        memory.setTextId(text);
    }

    FirmwareVersionBlock &fw = sim->firmwareVersion();
    // The fallbacks are the block's current values, so an absent option keeps the simulator's own
    // default.
    fw.major = quint8(ps.number(QStringLiteral("fw-major"), 0, 255, fw.major));
    fw.minor = quint16(ps.number(QStringLiteral("fw-minor"), 0, 65535, fw.minor));
    if (p.isSet(QStringLiteral("fw-build-time"))) {
        const auto t = parseBuildTime(p.value(QStringLiteral("fw-build-time")));
        if (!t) {
            message = QStringLiteral("--fw-build-time: '%1' is neither seconds since 1970 nor an ISO 8601 time")
                          .arg(p.value(QStringLiteral("fw-build-time")));
            return Error;
        }
        fw.buildTime = *t;
    }
    if (p.isSet(QStringLiteral("fw-text"))) {
        // The text is stored as UTF-8 before its length is checked. A text that is too long
        // returns Error, and the simulator is discarded with it.
        fw.text = p.value(QStringLiteral("fw-text")).toUtf8();
        if (fw.text.size() > FirmwareVersionBlock::kMaxTextLength) {
            message = QStringLiteral("--fw-text: longer than %1 bytes").arg(FirmwareVersionBlock::kMaxTextLength);
            return Error;
        }
    }

    // The pace ranges from 0 to one hour; 0 keeps the magnet still.
    train.magnet().setPace(std::chrono::milliseconds(
        ps.number(QStringLiteral("magnet-pace"), 0, 3'600'000, Magnet::kDefaultPace.count())));

    constexpr qint64 maxInt = std::numeric_limits<int>::max();
    FaultPlan plan;
    // Frame-number options start at 1, so the fallback 0 stays distinct from every real frame
    // number.
    plan.dropReplyToFrame = int(ps.number(QStringLiteral("drop-reply"), 1, maxInt, 0));
    plan.seed = quint32(ps.number(QStringLiteral("seed"), 0, 0xFFFFFFFFLL, plan.seed));
    // -1 passes the range check for both fault counts, where the help text reads it as 'all'.
    plan.wrongVerifyAnswers = int(ps.number(QStringLiteral("wrong-verify"), -1, maxInt, 0));
    plan.corruptWrites = int(ps.number(QStringLiteral("corrupt-write"), -1, maxInt, 0));
    // The range starts at 0, so -1 can only mean the option is absent or unreadable, and then both
    // fields stay off. A value of 0 puts garbage before every reply, and n > 0 targets only frame
    // n.
    const qint64 garbage = ps.number(QStringLiteral("garbage-before"), 0, maxInt, -1);
    plan.garbageBeforeEveryReply = garbage == 0;
    plan.garbageBeforeReplyToFrame = garbage > 0 ? int(garbage) : 0;
    plan.replyDelay = std::chrono::milliseconds(ps.number(QStringLiteral("reply-delay"), 0, 600'000, 0));
    plan.unplugAfterFrame = int(ps.number(QStringLiteral("unplug-after"), 1, maxInt, 0));
    plan.splitReplies = p.isSet(QStringLiteral("split-replies"));
    plan.lateReplyToFrame = int(ps.number(QStringLiteral("late-reply"), 1, maxInt, 0));
    plan.lateReplyEvery = int(ps.number(QStringLiteral("late-every"), 1, maxInt, 0));
    if (p.isSet(QStringLiteral("late-delay"))) {
        // '2500' gives one part, so low = high = 2500. '1000-4000' gives a delay drawn per reply.
        // '4000-1000' and three parts are refused, and a leading minus leaves an empty first part
        // that does not read.
        const QStringList range = p.value(QStringLiteral("late-delay")).split(QLatin1Char('-'));
        const auto low = range.size() <= 2 ? parseNumber(range.first(), 0, 600'000) : std::nullopt;
        const auto high = range.size() == 2 ? parseNumber(range.last(), 0, 600'000) : low;
        if (!low || !high || *high < *low) {
            message = QStringLiteral("--late-delay: '%1' is neither milliseconds nor min-max from 0 to 600000")
                          .arg(p.value(QStringLiteral("late-delay")));
            return Error;
        }
        plan.lateReplyDelay = std::chrono::milliseconds(*low);
        plan.lateReplyDelayMax = std::chrono::milliseconds(*high);
    }
    // Both probabilities go through one loop that writes through a pointer into the plan. The
    // negated test also rejects NaN, because both comparisons are false for it.
    for (const auto &[option, probability] : {std::pair{QStringLiteral("drop-probability"), &plan.dropReplyProbability},
                                              std::pair{QStringLiteral("late-probability"), &plan.lateReplyProbability}}) {
        if (!p.isSet(option))
            continue;
        bool ok = false;
        *probability = p.value(option).toDouble(&ok);
        if (!ok || !(*probability >= 0.0 && *probability <= 1.0)) {
            message = QStringLiteral("--%1: '%2' is not a number from 0 to 1").arg(option, p.value(option));
            return Error;
        }
    }
    // The numeric errors gathered by Parser surface only here, after the checks above have passed.
    if (!ps.error.isEmpty()) {
        message = ps.error;
        return Error;
    }
    sim->setFaults(plan);
    // The two flags set link pacing and track pacing independently; --pacing, when given, replaces
    // both with a complete model.
    LinkPacing pacing{p.isSet(QStringLiteral("pace-link")), p.isSet(QStringLiteral("pace-track"))};
    if (p.isSet(QStringLiteral("pacing"))) {
        const QString model = p.value(QStringLiteral("pacing"));
        if (model == QLatin1String("serial")) {
            pacing = LinkPacing::serialModel();
        } else if (model == QLatin1String("usb")) {
            pacing = LinkPacing::usbModel();
        } else {
            message = QStringLiteral("--pacing: '%1' is neither 'serial' nor 'usb'").arg(model);
            return Error;
        }
    }
    sim->setPacing(pacing);

    // Only a successful run hands over the simulator. logPath stays empty when --log is absent.
    out.simulator = std::move(sim);
    out.logPath = p.value(QStringLiteral("log"));
    out.watchStdin = !p.isSet(QStringLiteral("ignore-stdin"));
    return Run;
}

} // namespace tilvaronsim
