/*
 * Keeps the single backend of the process in a function-local unique_ptr. backend() creates it on
 * first use from the environment variable, and tests can replace it through installBackend. Both
 * entry points require the GUI thread and register, once, a post routine that releases the backend
 * when the application is destroyed. The base class forwards notification registration and the
 * arrival, removal and node reports to its NotificationRouter.
 */
#include "backend.h"

#include "linuxbackend.h"
#include "simbackend.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

namespace platform {

namespace {

// Touched only on the GUI thread (backend() refuses any other).
std::unique_ptr<Backend> &currentBackend()
{
    static std::unique_ptr<Backend> instance;
    return instance;
}

// Runs inside ~QCoreApplication, while the event dispatcher that the backend's notifiers use
// still exists.
void releaseBackend()
{
    // After this, a further backend() call would create a new backend.
    currentBackend().reset();
}

void requireGuiThread(const char *what)
{
    QCoreApplication *app = QCoreApplication::instance();
    // qFatal ends the process, so neither check returns to a caller on failure.
    if (!app)
        qFatal("%s: needs a QCoreApplication", what);
    if (QThread::currentThread() != app->thread())
        qFatal("%s: used off the GUI thread", what);
}

void adopt(std::unique_ptr<Backend> replacement)
{
    // A plain flag is enough because both callers have already checked for the GUI thread. The
    // routine is added at the first adoption only.
    static bool postRoutineAdded = false;
    if (!postRoutineAdded) {
        qAddPostRoutine(releaseBackend);
        postRoutineAdded = true;
    }
    // Assigning destroys any previous backend at once, together with its router and the
    // registrations it held.
    currentBackend() = std::move(replacement);
}

} // namespace

Backend::Backend(QObject *parent) : QObject(parent) {}

Backend::~Backend() = default;

NotificationHandle Backend::registerDeviceNotification(WindowHandle window,
                                                       const DeviceInterfaceBroadcast &filter)
{
    // Returns the router's handle, which is 0 when the registration is refused.
    return m_router.add(window, filter);
}

bool Backend::unregisterDeviceNotification(NotificationHandle handle)
{
    return m_router.remove(handle);
}

void Backend::reportArrival(const Guid &interfaceClass, const QString &path) const
{
    // Delivery happens inside this call, before it returns.
    m_router.deliverInterfaceChange(kDbtDeviceArrival, interfaceClass, path);
}

void Backend::reportRemoval(const Guid &interfaceClass, const QString &path) const
{
    m_router.deliverInterfaceChange(kDbtDeviceRemoveComplete, interfaceClass, path);
}

void Backend::reportNodesChanged() const
{
    m_router.deliverNodesChanged();
}

std::unique_ptr<Backend> createBackend(const QString &name)
{
    if (name == QLatin1String(kSimBackendName))
        return std::make_unique<SimBackend>();
    // "sim" gives the simulated backend. An empty name or "linux" gives linux silently, and any
    // other name warns first.
    if (!name.isEmpty() && name != QLatin1String(kLinuxBackendName))
        qWarning() << "Unknown platform backend" << name << "- using" << kLinuxBackendName;
    return std::make_unique<LinuxBackend>();
}

Backend &backend()
{
    requireGuiThread("platform::backend()");
    // The variable is read only when no backend exists yet, so later changes to it have no effect.
    if (!currentBackend())
        adopt(createBackend(qEnvironmentVariable(kPlatformVariable)));
    return *currentBackend();
}

Backend *existingBackend()
{
    // Neither checks the thread nor creates a backend.
    return currentBackend().get();
}

namespace detail {

void installBackend(std::unique_ptr<Backend> replacement)
{
    requireGuiThread("platform::installBackend()");
    adopt(std::move(replacement));
}

} // namespace detail

} // namespace platform
