#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <optional>

class AnimatedMagnet;
class QGraphicsScene;
class TrainCar;

// The row of cars on the formation view: places each new car at the free end, mirrors the row
// when the loco changes sides, keeps each car's display state and runs the magnet sweep.
class TrainFormation : public QObject
{
    Q_OBJECT

public:
    explicit TrainFormation(QObject *parent = nullptr);
    ~TrainFormation() override;

    // id 0 adds the loco (and a new magnet), any other id a coach; returns the new car.
    TrainCar *addCar(int id, int endMark, QGraphicsScene *scene);
    void clear(QGraphicsScene *scene);
    void setLocoPosition(int pos);

    // The index is the consist ID (0 the loco); an index past the last car is ignored.
    void setFwVersion(uint index, int version, bool valid);
    void setConfigured(uint index, bool configured);
    void setAllConfigured(bool configured);
    void setPresent(uint index, bool present);
    void setTxtId(uint index, std::optional<QByteArray> txtId);
    // After a language change: the labels that show a fixed or status text take its translation.
    void retranslate();

    void startMagnet();
    void stopMagnet();
    bool allPresent() const;

    // Read directly by the window: index 0 is the loco, index N the coach with consist ID N.
    QList<TrainCar *> cars;
    double leftX = 0;
    double rightX = 0;
    int locoPosition = 0;  // 0: loco on the left, row grows to the right; otherwise the mirror
    AnimatedMagnet *magnet = nullptr;

private:
    // Sweep from the loco's end of the row to endX, one car length beyond the far end.
    void aimMagnet(double startX, double endX);
    // The scene's rectangle: the row at rest and, while the magnet sweeps, its path. Set each
    // time the layout changes, so that it shrinks again after a rebuild or a move.
    void fitScene(QGraphicsScene *scene) const;
    // Sets one display flag of a car and repaints it only when the flag changed.
    void setCarFlag(uint index, bool TrainCar::*flag, bool value);

    static constexpr double kMagnetHeight = -20.0;  // scene y of the sweep, above the cars
};
