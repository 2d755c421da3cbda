#pragma once

#include "kyr/simtrack.h"
#include "windowfixture.h"

namespace uitest {

// A window whose device is the in-process simulated track. The window, and with it its worker,
// goes before the track that the worker's answers come from, also when an assertion fails
// half-way through a test.
//
//   WindowOnTrack bench(2);
//   bench.track.with([](tilvaronsim::TilvaronSimulator &sim) { ... });
//   bench.w.addCoaches(2);
struct WindowOnTrack {
    explicit WindowOnTrack(int coaches) : track(w.comm, *w.responder, coaches) {}
    ~WindowOnTrack() { w.close(); }

    WindowUnderTest w;
    SimTrack track;
};

} // namespace uitest
