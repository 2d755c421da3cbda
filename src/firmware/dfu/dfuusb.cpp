/*
 * Fills the call table with libusb's own functions, in the table's field order, and makes it the
 * one dfuUsb points to until another table is installed.
 */
#include "dfuusb.h"

const DfuUsbCalls dfuLibusbCalls = {
    libusb_init,
    libusb_exit,
    libusb_get_device_list,
    libusb_free_device_list,
    libusb_get_device_descriptor,
    libusb_get_config_descriptor,
    libusb_free_config_descriptor,
    libusb_ref_device,
    libusb_unref_device,
    libusb_get_device_address,
    libusb_get_bus_number,
    libusb_open,
    libusb_close,
    libusb_claim_interface,
    libusb_release_interface,
    libusb_set_interface_alt_setting,
    libusb_reset_device,
    libusb_control_transfer,
};

const DfuUsbCalls *dfuUsb = &dfuLibusbCalls;
