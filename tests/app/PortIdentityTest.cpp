// An adapter known again under another name once it is back, from readings of the port list.
#include "PortIdentity.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Every identity built here has the same vendor and product pair and gives the device path as both
// of its first two fields, so cases built with it differ only in the port, serial number and USB
// path.
TPortIdentity Ftdi(const char* device, const char* serial, const char* usbPath) {
    return {QString::fromLatin1(device), QString::fromLatin1(device), 0x0403, 0x6001,
            QString::fromLatin1(serial), QString::fromLatin1(usbPath)};
}

// The identity as it was before the adapter went, one read from a later listing, and whether
// SameAdapter must take them as one adapter.
struct SameCase {
    const char* name;
    TPortIdentity gone;
    TPortIdentity seen;
    bool same;
};

// Lets a failing case show up under its name in the test's output.
void PrintTo(const SameCase& sameCase, std::ostream* os) {
    *os << sameCase.name;
}

class Same : public ::testing::TestWithParam<SameCase> {};

// The cases expect a serial number to decide when there is one, even across USB paths, and the
// path only when the serial number is empty; a different product never matches, and two empty
// serials with empty paths never match.
TEST_P(Same, AdapterByItsSerialNumberOrElseByItsUsbPath) {
    EXPECT_EQ(SameAdapter(GetParam().gone, GetParam().seen), GetParam().same);
}

// Has no vendor, product, serial number or path, and its case expects no match even against
// itself: a port with nothing to know it by is never taken as a returning adapter.
const TPortIdentity kBuiltIn{
    QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyS0"), {}, {}, {}, {}};

INSTANTIATE_TEST_SUITE_P(
    Adapter, Same,
    ::testing::Values(
        SameCase{"SameSerialOnAnotherPort", Ftdi("/dev/ttyUSB0", "A50285BI", "1-1:1.0"),
                 Ftdi("/dev/ttyUSB1", "A50285BI", "1-2:1.0"), true},
        SameCase{"AnotherSerial", Ftdi("/dev/ttyUSB0", "A50285BI", "1-1:1.0"),
                 Ftdi("/dev/ttyUSB1", "A9XQ0Z11", "1-1:1.0"), false},
        SameCase{"AnotherProduct", Ftdi("/dev/ttyUSB0", "A50285BI", "1-1:1.0"),
                 TPortIdentity{"/dev/ttyUSB1", "/dev/ttyUSB1", 0x0403, 0x6015, "A50285BI", {}},
                 false},
        SameCase{"NoSerialSamePath", Ftdi("/dev/ttyACM0", "", "1-1.4:1.0"),
                 Ftdi("/dev/ttyACM1", "", "1-1.4:1.0"), true},
        SameCase{"NoSerialAnotherPath", Ftdi("/dev/ttyACM0", "", "1-1.4:1.0"),
                 Ftdi("/dev/ttyACM1", "", "1-1.3:1.0"), false},
        SameCase{"NoSerialNoPath", Ftdi("COM5", "", ""), Ftdi("COM7", "", ""), false},
        SameCase{"BuiltInUart", kBuiltIn, kBuiltIn, false}),
    [](const auto& info) { return std::string(info.param.name); });

// What the look says after each reading of the list, the adapter having gone from ttyUSB0.
struct LookCase {
    // Each reading is one whole port list; said holds what Look is expected to return after that
    // reading, with nullopt where it names no port.
    const char* name;
    std::vector<QList<TPortIdentity>> readings;
    std::vector<std::optional<QString>> said;
};

void PrintTo(const LookCase& lookCase, std::ostream* os) {
    *os << lookCase.name;
}

class Look : public ::testing::TestWithParam<LookCase> {};

// One look is fed every reading in order, so what it saw in earlier readings can change what it
// says later.
TEST_P(Look, SaysWhereTheAdapterIsBackOnceItHasBeenMissing) {
    TAdapterLook look(Ftdi("/dev/ttyUSB0", "A50285BI", "1-1:1.0"));
    std::vector<std::optional<QString>> said;
    for (const QList<TPortIdentity>& ports : GetParam().readings)
        said.push_back(look.Look(ports));
    EXPECT_EQ(said, GetParam().said);
}

// kOld and kNew differ only in their device name.
const TPortIdentity kOld = Ftdi("/dev/ttyUSB0", "A50285BI", "1-1:1.0");
const TPortIdentity kNew = Ftdi("/dev/ttyUSB1", "A50285BI", "1-1:1.0");
// A two-port adapter's second port: the same serial number, another interface.
const TPortIdentity kSecond = Ftdi("/dev/ttyUSB2", "A50285BI", "1-1:1.1");

// While kOld is still listed, nothing is reported; once it has been missing, kOld or kNew is
// named. A port with the same serial number on another interface is not named, even when it is the
// only one listed.
INSTANTIATE_TEST_SUITE_P(
    Adapter, Look,
    ::testing::Values(
        LookCase{"BackUnderANewName", {{}, {kNew}}, {std::nullopt, QStringLiteral("/dev/ttyUSB1")}},
        // The system has not yet taken the old entry away.
        LookCase{"OldEntryStillListed",
                 {{kOld}, {kOld}, {}, {kNew}},
                 {std::nullopt, std::nullopt, std::nullopt, QStringLiteral("/dev/ttyUSB1")}},
        LookCase{"BackUnderTheSameName",
                 {{kOld}, {}, {kOld}},
                 {std::nullopt, std::nullopt, QStringLiteral("/dev/ttyUSB0")}},
        // Removed and back between two readings, under another name.
        LookCase{"BackBeforeMissed", {{kNew}}, {QStringLiteral("/dev/ttyUSB1")}},
        LookCase{"OnlyTheOtherPortOfATwoPortAdapter",
                 {{kSecond}, {kSecond, kNew}},
                 {std::nullopt, QStringLiteral("/dev/ttyUSB1")}},
        LookCase{"NotBack",
                 {{}, {Ftdi("/dev/ttyUSB1", "A9XQ0Z11", "1-2:1.0")}},
                 {std::nullopt, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
