#pragma once

#include <libudev.h>

#include <memory>

// Owning handles for libudev objects: each releases its one reference when it goes.
namespace platform::udev {

template <auto Release>
struct Unref
{
    template <typename T>
    void operator()(T *object) const { Release(object); }
};

using Context = std::unique_ptr<struct ::udev, Unref<udev_unref>>;
using Device = std::unique_ptr<udev_device, Unref<udev_device_unref>>;
using Enumerate = std::unique_ptr<udev_enumerate, Unref<udev_enumerate_unref>>;
using Monitor = std::unique_ptr<udev_monitor, Unref<udev_monitor_unref>>;

} // namespace platform::udev
