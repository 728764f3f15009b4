// Which adapter a port is, from the system's list of ports, and how to know it again under
// another name once it has been unplugged and plugged back.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// One port of the system's list.
struct TPortIdentity {
    QString name;   // what the log calls it: /dev/ttyUSB1, or COM7 on Windows
    QString device; // the device it is opened by: /dev/ttyUSB1, \\.\COM7
    std::optional<std::uint16_t> vendor;
    std::optional<std::uint16_t> product;
    QString serialNumber;
    // Where it hangs on the USB, with its interface: "1-1.4:1.0" (Linux only; empty elsewhere).
    QString usbPath;
};

using TPortList = std::function<QList<TPortIdentity>()>;

// The ports the system lists (QSerialPortInfo). Slow with many ports: never call it on the
// window's thread.
QList<TPortIdentity> SystemPortIdentities();

// The port of `ports` that `device` opens, if it is listed (a pseudo-terminal is not).
std::optional<TPortIdentity> ListedPort(const QList<TPortIdentity>& ports, const QString& device);

// Whether `seen` is the adapter `gone` was: the same vendor, product and serial number, or,
// where it has no serial number, the same USB path. A port that tells neither (a built-in UART)
// is known again by nothing.
bool SameAdapter(const TPortIdentity& gone, const TPortIdentity& seen);

// The adapter whose port has gone, looked for in each reading of the list until it is back.
class TAdapterLook {
public:
    explicit TAdapterLook(TPortIdentity gone) : gone_(std::move(gone)) {}

    // The name the adapter is back as in `ports`; none until then. An entry of its old device
    // that the list still shows before the system has noticed the removal is not a return.
    std::optional<QString> Look(const QList<TPortIdentity>& ports);

private:
    TPortIdentity gone_;
    // Whether a reading has shown it missing since it went.
    bool missing_ = false;
};
