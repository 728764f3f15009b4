// The COM field's offers: the ports there are, read afresh each time the list opens, as
// completions of the field, and the field's tooltip.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QCompleter;
class QLineEdit;
class QStandardItemModel;

// One port as the field offers it.
struct TPortOffer {
    QString value; // what the field takes for it: a device path, or on Windows the COM number
    QString label; // what the list shows
};

using TPortSource = std::function<QList<TPortOffer>()>;

// What the list shows of a port: its device, and what the system knows of it,
// "/dev/ttyUSB0 — FT232R USB UART, FTDI (A50285BI)"; parts it does not know are left out.
QString PortLabel(const QString& device, const QString& description, const QString& maker,
                  const QString& serialNumber);

// The ports the system lists (QSerialPortInfo).
QList<TPortOffer> SystemPorts();

// Offers `source`'s ports as completions of `edit`: all of them on Down or Alt+Down, those that
// contain the text while it is typed. The ports are read once as the list opens, and what was
// read is filtered while the user types. The list never opens as the focus comes to the field,
// and Esc in the list closes it and goes on to the field, as Esc without the list does. Taking a
// port puts its value into the field. Adds no control to the window.
class TPortCompleter : public QObject {
public:
    explicit TPortCompleter(QLineEdit* edit, TPortSource source = SystemPorts);

    QCompleter* Completer() const { return completer_; }
    void SetSource(TPortSource source) { source_ = std::move(source); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Reads the ports into the list, and the width that shows the longest of them whole.
    void Read();
    // Shows the ports that contain `text`, reading them first if the list is to open afresh.
    void Offer(const QString& text);

    QLineEdit* edit_;
    TPortSource source_;
    QStandardItemModel* model_;
    QCompleter* completer_;
    // Whether the list holds the ports read as it opened for the typing under way.
    bool read_ = false;
    // Set while the list hides itself because no port contains the text typed so far: the typing
    // goes on, and so does what was read for it.
    bool hidingForNoMatch_ = false;
    int width_ = 0;
};
