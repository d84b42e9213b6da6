#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace quillon {

// Flags are 16-bit values: -1 for true, 0 for false.
inline constexpr std::int16_t True16 = -1;
inline constexpr std::int16_t False16 = 0;

// One counted message: where the walk met it.
struct MessageKey {
    std::int32_t conference = 0;
    std::int32_t id = 0;
    bool operator==(const MessageKey&) const = default;
};

// The program-wide values the engine's procedures hand to each other. Each is set
// by one procedure group and read by the next; the groups share one instance.
struct ScanState {
    // Scheduler.
    std::int16_t NotifyStopped = False16;
    std::int16_t ActivityScanEnabled = True16;
    std::int16_t ActivityScanDue = True16;
    std::int16_t ScanMinuteCount = 0;
    std::int16_t ActivityMinuteCount = 0;

    // The main window's hidden fields: scan interval, database name, server name.
    QString Txt_IV;
    QString Txt_DBpath;
    QString Text3;

    // Subscriber scan: the logins.
    std::int16_t LoggedInCount = 0;

    // New-mail check.
    std::int16_t NewMessageCount = 0;
    QString NewMailIds = QStringLiteral(" ");
    QString NewMailConferences = QStringLiteral(" ");
    // The counted messages as numbers, for the duplicate check.
    std::vector<MessageKey> NewMailKeys;

    // One scan at a time; a stop asked for during a scan (the engine's
    // StopRequest) ends it at its next point where events run.
    bool ScanRunning = false;
};

} // namespace quillon
