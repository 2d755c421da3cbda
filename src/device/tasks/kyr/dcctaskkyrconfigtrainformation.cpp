/*
 * Writes a train formation into each coach in turn through byte read and verified write tasks
 * keyed by consist ID. execute checks the coach count, then runs configureCoach for each coach.
 * configureCoach first asks the coach's end mark, which fixes its orientation. From that and the
 * shared config it writes the addressing CVs, function bits, analog functions, magnet action and
 * output mapping. A stop request is honoured only between coaches.
 */
#include "dcctaskkyrconfigtrainformation.h"

#include "dcctaskkyrreadbyte.h"
#include "dcctaskkyrwritebyte.h"
#include "kyrpacket.h"
#include "taskexceptions.h"
#include "taskworker.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QDebug>

namespace {

// Progress reaches 2 after the general CVs and again after CV33, then climbs by one per CV up to
// 15 at CV46.
constexpr int kProgressMaximum = 15;
// Status of an acknowledgement that carries a coach's module data (its end mark).
constexpr quint8 kCoachAnswer = 2;
// Functions above F12 have no place in the function word, so they are left out of the light mask.
constexpr int kHighestFunction = 12;

// Memory indexes (CV number - 1).
constexpr int kCv1 = 0;
constexpr int kCv13 = 12;
constexpr int kCv14 = 13;
constexpr int kCv17 = 16;
constexpr int kCv18 = 17;
constexpr int kCv19 = 18;
constexpr int kCv20 = 19;
constexpr int kCv21 = 20;
constexpr int kCv22 = 21;
constexpr int kCv29 = 28;
constexpr int kCv49 = 48;

// Output bits of the mapping CVs.
constexpr int kFrontLight = 0x01;
constexpr int kInteriorLight = 0x02;
constexpr int kTailFirst = 0x04;
constexpr int kTailSecond = 0x08;
constexpr int kHeadlight = 0x10;
constexpr int kCabinLight = 0x20;

// Binds a worker and consist ID so every read and write targets one coach with CV memory, the
// default address and the KYR preamble.
class CoachCvs
{
public:
    CoachCvs(TaskWorker *worker, int consistId) : worker(worker), consistId(consistId) {}

    int read(int index) const
    {
        DccTaskKyrReadByte task(kyr::kCvMemory, index, consistId, DccAddress{}, kyr::kPreambleBits);
        return std::get<int>(task.execute(worker, false));
    }

    void write(int index, int value) const
    {
        DccTaskKyrWriteByte task(kyr::kCvMemory, value, index, consistId, DccAddress{}, kyr::kPreambleBits);
        task.execute(worker, false);
    }

    // Writes only when some of the bits are set; the & 0xFF keeps the inverted mask within a byte.
    void clearBits(int index, int bits) const
    {
        const int value = read(index);
        if (value & bits)
            write(index, value & ~bits & 0xFF);
    }

    // Writes only when a requested bit is missing: value 0x05 with bits 0x06 writes 0x07.
    void setBits(int index, int bits) const
    {
        const int value = read(index);
        if ((value & bits) != bits)
            write(index, value | bits);
    }

    void progress(int value) const
    {
        worker->tilvaronComm->postEvent(DccMsgIdProgress(consistId, value, kProgressMaximum));
    }

private:
    TaskWorker *worker;
    int consistId;
};

} // namespace

DccTaskKyrConfigTrainFormation::FunctionWord DccTaskKyrConfigTrainFormation::functionWord(quint32 mask)
{
    const quint32 f0 = mask & 1;
    // Mask 0x203 (F0, F1, F9) gives low 0x01 from F1, and high 0x07: F0 in bits 0 and 1, F9 in bit
    // 2.
    return {quint8((mask >> 1) & 0xFF), quint8(f0 | (f0 << 1) | (((mask >> 9) & 0x0F) << 2))};
}

TaskResult DccTaskKyrConfigTrainFormation::execute(TaskWorker *worker, bool)
{
    // Refused before anything is sent: a coach beyond 31 cannot be addressed.
    if (config.coachCount > kyr::kMaxConsistId)
        throw WrongParameterException();
    for (int consistId = 1; consistId <= config.coachCount; ++consistId) {
        // Each coach is complete once written: at a shutdown the one being written is finished
        // and the rest keep what they held. The write then fails, as it did not do all it was
        // asked to.
        if (worker->isStopping()) {
            qDebug() << "Shutting down: coaches" << consistId << "to" << config.coachCount << "not written";
            throw TaskStoppedException();
        }
        configureCoach(worker, consistId);
    }
    return {};
}

int DccTaskKyrConfigTrainFormation::askEndMark(TaskWorker *worker, int consistId) const
{
    // Only the coach's own answer carries its end mark: a record without module data holds no
    // orientation, and guessing one would set the coach's direction and tail lamps wrongly.
    for (int reasked = 0;; ++reasked) {
        worker->tilvaronComm->runTextCommand(kyr::assignCommandText(consistId));
        const AckRecord answer = worker->waitForAck();
        if (answer.status == kCoachAnswer)
            return answer.data;
        // reasked counts the repeats, so with retries 2 the exchange goes out at most three times.
        if (reasked >= retries)
            throw NoResponseException();
        qDebug() << "Assign of coach" << consistId << "not answered by the coach, status" << answer.status
                 << "- asking again";
    }
}

void DccTaskKyrConfigTrainFormation::configureCoach(TaskWorker *worker, int consistId)
{
    const CoachCvs cvs(worker, consistId);

    const int endMark = askEndMark(worker, consistId);
    const bool facesForward = endMark > 0;
    // direction is 1 when the coach faces forward and the formation is reversed, or faces backward
    // and is not.
    const int direction = facesForward == config.reverse ? 1 : 0;

    quint32 lightMask = 0;
    for (int function : config.lightFunction) {
        if (function >= 0 && function <= kHighestFunction)
            lightMask |= 1u << function;
    }
    const FunctionWord consistFunctions = functionWord(lightMask);

    switch (config.addressKind) {
    case DccAddress::PrimaryShort:
    case DccAddress::PrimaryLong: {
        const int cv29 = cvs.read(kCv29);
        if (config.addressKind == DccAddress::PrimaryShort) {
            // CV29 bit 0 is the direction and bit 5 long addressing; the 0xDE mask clears both
            // before the short case sets the direction.
            if ((cv29 & 0x21) != direction)
                cvs.write(kCv29, (cv29 & 0xDE) | direction);
            cvs.write(kCv1, config.address);
        } else {
            if ((cv29 & 0x21) != (direction | 0x20))
                cvs.write(kCv29, (cv29 & 0xFE) | direction | 0x20);
            // Address 1234 (0x4D2) is written as 0xC4 to CV17 and 0xD2 to CV18.
            cvs.write(kCv17, 0xC0 | (config.address >> 8));
            cvs.write(kCv18, config.address & 0xFF);
        }
        cvs.write(kCv19, 0);
        cvs.write(kCv20, 0);
        cvs.clearBits(kCv21, consistFunctions.low);
        cvs.clearBits(kCv22, consistFunctions.high);
        break;
    }
    case DccAddress::ConsistShort:
    case DccAddress::ConsistLong: {
        const int cv29 = cvs.read(kCv29);
        // Bit 7 of CV19 turns the coach within the consist when its CV29 direction differs from
        // the wanted one.
        const int directionFlag = (cv29 & 1) != direction ? 0x80 : 0;
        if (config.addressKind == DccAddress::ConsistShort) {
            cvs.write(kCv19, directionFlag | config.address);
            cvs.write(kCv20, 0);
        } else {
            // Long consist numbers are split in decimal: 1234 gives 34 (plus the flag) in CV19 and
            // 12 in CV20.
            cvs.write(kCv19, directionFlag | (config.address % 100));
            cvs.write(kCv20, config.address / 100);
        }
        cvs.setBits(kCv21, consistFunctions.low);
        cvs.setBits(kCv22, consistFunctions.high);
        break;
    }
    // Reached before any CV of this coach is written; earlier coaches keep what was written to
    // them.
    default:
        throw WrongParameterException();
    }

    cvs.write(kCv49, config.magnetAction & 0xFF);
    const FunctionWord analog = functionWord(config.analogMask);
    cvs.write(kCv13, analog.low);
    cvs.write(kCv14, analog.high);
    cvs.progress(2);

    // Tail lamps: the far end of the train shows the output that faces away from the locomotive.
    const bool locoLeft = config.locoPosition == 0;
    // Loco on the left and coach facing forward gives the second output. The last coach shows it,
    // the first coach the other, middle coaches none, and a single coach both.
    const int baseTail = locoLeft == facesForward ? kTailSecond : kTailFirst;
    int tail = 0;
    if (config.coachCount == 1)
        tail = kTailFirst | kTailSecond;
    else if (consistId == 1)
        tail = baseTail ^ (kTailFirst | kTailSecond);
    else if (consistId == config.coachCount)
        tail = baseTail;

    const auto &lights = config.lightFunction;
    // CV33 and CV34 map F0, and CV35 to CV46 map F1 to F12. Front, head and cabin lights go only
    // to a coach whose tail output is the first alone.
    for (int cv = 33; cv <= 46; ++cv) {
        const int function = cv <= 34 ? 0 : cv - 34;
        int value = 0;
        if (lights[TrainFormationConfig::RedTailLamp] == function)
            value |= tail;
        if (lights[TrainFormationConfig::InteriorLight] == function)
            value |= kInteriorLight;
        if (tail == kTailFirst) {
            if (lights[TrainFormationConfig::FrontLight] == function)
                value |= kFrontLight;
            if (lights[TrainFormationConfig::Headlight] == function)
                value |= kHeadlight;
            if (lights[TrainFormationConfig::CabinLight] == function)
                value |= kCabinLight;
        }
        cvs.write(cv - 1, value);
        cvs.progress(cv - 31);
    }
}
