// The system's list of ports as identities, and the adapter known again by them.
#include "PortIdentity.h"

#include "SerBlocking.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

namespace {

// Linux's sysfs names the USB interface that a tty hangs on in the path of its device: bus 1,
// hub port 1, then port 4 on that hub, interface 0: ".../usb1/1-1/1-1.4/1-1.4:1.0/ttyUSB0".
QString UsbPath(const QString& portName) {
    static const QRegularExpression interface(QStringLiteral("^\\d+-[\\d.]+:\\d+\\.\\d+$"));
    const QString device =
        QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(portName)).canonicalFilePath();
    const QStringList parts = device.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
        if (interface.match(*part).hasMatch())
            return *part;
    return {};
}

// The part of a USB path after its last colon: which interface of its device it is. The ports of
// a two-port adapter share its serial number.
QString Interface(const QString& usbPath) {
    return usbPath.section(QLatin1Char(':'), -1);
}

} // namespace

QList<TPortIdentity> SystemPortIdentities() {
    QList<TPortIdentity> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        TPortIdentity port;
        port.name = DevicePathPorts ? info.systemLocation() : info.portName();
        port.device = info.systemLocation();
        if (info.hasVendorIdentifier())
            port.vendor = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.product = info.productIdentifier();
        port.serialNumber = info.serialNumber();
        if (DevicePathPorts)
            port.usbPath = UsbPath(info.portName());
        ports.append(port);
    }
    return ports;
}

std::optional<TPortIdentity> ListedPort(const QList<TPortIdentity>& ports, const QString& device) {
    // A device path may be a link (/dev/serial/by-id/...); COM names differ only in case.
    const QString real = DevicePathPorts ? QFileInfo(device).canonicalFilePath() : QString();
    const auto same = [&device, &real](const QString& listed) {
        if (!DevicePathPorts)
            return listed.compare(device, Qt::CaseInsensitive) == 0;
        return listed == device ||
               (!real.isEmpty() && QFileInfo(listed).canonicalFilePath() == real);
    };
    for (const TPortIdentity& port : ports)
        if (same(port.device))
            return port;
    return std::nullopt;
}

bool SameAdapter(const TPortIdentity& gone, const TPortIdentity& seen) {
    const bool ids = gone.vendor && gone.product;
    const bool sameIds = seen.vendor == gone.vendor && seen.product == gone.product;
    if (ids && !gone.serialNumber.isEmpty())
        return sameIds && seen.serialNumber == gone.serialNumber;
    return !gone.usbPath.isEmpty() && seen.usbPath == gone.usbPath && (!ids || sameIds);
}

std::optional<QString> TAdapterLook::Look(const QList<TPortIdentity>& ports) {
    for (const TPortIdentity& port : ports)
        if (SameAdapter(gone_, port) && Interface(port.usbPath) == Interface(gone_.usbPath) &&
            (missing_ || port.device != gone_.device))
            return port.name;
    missing_ = missing_ || !ListedPort(ports, gone_.device);
    return std::nullopt;
}
