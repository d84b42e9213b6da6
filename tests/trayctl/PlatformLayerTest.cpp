/*
 * Checks the pieces beneath the control one by one: window slots and message delivery, the tip
 * field and acceptance of shell records, the desktop tray's bookkeeping and the lifetime of
 * picture handles. Shell calls go to a RecordingShell while a test has one; without it they reach
 * the desktop tray, whose own answers are then tested. There is no fixture, so tests make and
 * destroy their windows themselves, and the log of the recording procedure is shared by the whole
 * file.
 */
#include "RecordingShell.h"

#include "trayctl/Picture.h"
#include "trayctl/QtTrayShell.h"
#include "trayctl/ShellNotify.h"
#include "trayctl/WindowHandles.h"

#include <tuple>
#include <vector>

#include <gtest/gtest.h>
using namespace kestrin;

namespace {

std::vector<std::tuple<HWND, UINT, WPARAM, LPARAM>> seen;

// Answers 7 where DefWindowProcA gives 0 in these tests, so the result alone tells which procedure
// ran.
LRESULT recordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    seen.emplace_back(window, message, wParam, lParam);
    return 7;
}

TEST(WindowHandles, EachWindowKeepsItsOwnProcedureAndUserData) {
    seen.clear();
    const HWND first = CreateControlWindow();
    const HWND second = CreateControlWindow();
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);

    EXPECT_EQ(SetWindowLongA(first, GWL_WNDPROC, procedureValue(&recordingProcedure)),
              procedureValue(&DefWindowProcA));
    // Each write returns the value it replaces: first 0, then 1234, while 5678 stays in the slot.
    EXPECT_EQ(SetWindowLongA(first, GWL_USERDATA, 1234), 0);
    EXPECT_EQ(SetWindowLongA(first, GWL_USERDATA, 5678), 1234);
    EXPECT_EQ(GetWindowLongA(first, GWL_USERDATA), 5678);
    EXPECT_EQ(GetWindowLongA(second, GWL_USERDATA), 0);
    EXPECT_EQ(GetWindowLongA(second, GWL_WNDPROC), procedureValue(&DefWindowProcA));

    EXPECT_EQ(SendMessageA(first, 1125, 2, 513), 7);
    EXPECT_EQ(SendMessageA(second, 1125, 2, 513), 0);
    using Seen = std::tuple<HWND, UINT, WPARAM, LPARAM>;
    EXPECT_EQ(seen, (std::vector<Seen>{{first, 1125, 2, 513}}));
    // This comes after the check of the log because the direct call adds an entry too. The
    // procedure passed in decides here, not the one stored for the window, and a null one answers
    // 0.
    EXPECT_EQ(CallWindowProcA(&recordingProcedure, second, 1, 2, 3), 7);
    EXPECT_EQ(CallWindowProcA(nullptr, second, 1, 2, 3), 0);

    DestroyControlWindow(first);
    DestroyControlWindow(second);
}

// Zero is the answer to each refused write, but also the old value of user data never set. A read
// after each write therefore shows that nothing was stored.
TEST(WindowHandles, UnknownWindowsSlotsAndNullProceduresChangeNothing) {
    const HWND window = CreateControlWindow();
    EXPECT_EQ(SetWindowLongA(window, GWL_WNDPROC, 0), 0) << "a window always has a procedure";
    EXPECT_EQ(GetWindowLongA(window, GWL_WNDPROC), procedureValue(&DefWindowProcA));
    EXPECT_EQ(SetWindowLongA(window, -16, 99), 0);
    EXPECT_EQ(GetWindowLongA(window, -16), 0);

    DestroyControlWindow(window);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(SetWindowLongA(window, GWL_USERDATA, 1), 0);
    EXPECT_EQ(GetWindowLongA(window, GWL_USERDATA), 0);
    EXPECT_EQ(SendMessageA(window, 1125, 0, 513), 0);
    // Because numbers are not reused, a handle kept after its window has gone cannot reach a newer
    // window.
    EXPECT_NE(CreateControlWindow(), window) << "a handle is not given out twice";
}

TEST(ShellRecord, TheTipFieldHoldsSingleByteTextCutTo63AndANul) {
    struct Case {
        QString tip;
        QByteArray field; // before the zero fill
    };
    const QString sixtyFour = QString(64, QLatin1Char('x'));
    // The tip is stored in Windows-1252, where the euro sign is 0x80, and a character without a
    // byte there becomes one question mark. The "e" is written as \x65 because a plain "e" after
    // \xDF would be read as another hex digit.
    const Case cases[] = {
        {QString(), QByteArray()},
        {QStringLiteral("Quillon Notify"), "Quillon Notify"},
        {QString(63, QLatin1Char('y')), QByteArray(63, 'y')},
        {sixtyFour, QByteArray(63, 'x')},
        {QStringLiteral("Grüße € 5"), "Gr\xFC\xDF\x65 \x80 5"},
        {QStringLiteral("日本"), "??"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tip.toStdString());
        NOTIFYICONDATAA record;
        // Junk in the whole field shows whether setTip also clears the bytes behind the text,
        // which a record compared byte for byte depends on.
        std::fill(std::begin(record.szTip), std::end(record.szTip), 'z');
        setTip(record, c.tip);
        QByteArray expected = c.field;
        expected.resize(64, '\0');
        EXPECT_EQ(QByteArray(record.szTip, 64), expected);
        // Reading back gives the cut text, with the question marks in place of the characters that
        // were lost.
        EXPECT_EQ(tipOf(record),
                  c.tip.left(63).replace(QStringLiteral("日本"), QStringLiteral("??")));
    }
}

TEST(ShellRecord, RecordsTheShellCannotReadNeverReachIt) {
    test::RecordingShell shell;
    NOTIFYICONDATAA record;
    record.cbSize = 88;
    NOTIFYICONDATAA wrongSize = record;
    wrongSize.cbSize = 504; // a later, larger form of the record

    EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, nullptr), 0);
    EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, &wrongSize), 0);
    // The message numbers end with NIM_DELETE, which is 2. The record itself is good, as the
    // accepted delete below shows, so 3 alone causes the refusal.
    EXPECT_EQ(Shell_NotifyIconA(3, &record), 0);
    EXPECT_TRUE(shell.calls().empty());

    EXPECT_EQ(Shell_NotifyIconA(NIM_DELETE, &record), 1);
    ASSERT_EQ(shell.calls().size(), 1u);
    EXPECT_EQ(shell.calls()[0].message, NIM_DELETE);
}

// The desktop tray without a tray to show in (offscreen): its bookkeeping
// still answers as the shell does.
TEST(DesktopTray, KeepsOneIconPerWindowAndIconId) {
    const HWND window = CreateControlWindow();
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::cyan);
    // Kept in a local until the end of the test, because the handle finds the image only while a
    // picture refers to it.
    const Picture icon = Picture::fromIcon(QIcon(pixmap));
    NOTIFYICONDATAA record;
    record.cbSize = 88;
    record.hWnd = window;
    record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    record.uCallbackMessage = 1125;
    record.hIcon = icon.Handle();
    setTip(record, QStringLiteral("tip"));
    NOTIFYICONDATAA otherId = record;
    // Same window, other id: the tray treats it as a different icon, so modifying it fails
    // although the first one is there.
    otherId.uID = 1;

    EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, &record), 1);
    EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, &record), 0) << "already there";
    EXPECT_EQ(Shell_NotifyIconA(NIM_MODIFY, &otherId), 0) << "never added";
    EXPECT_EQ(Shell_NotifyIconA(NIM_MODIFY, &record), 1);
    EXPECT_EQ(Shell_NotifyIconA(NIM_DELETE, &record), 1);
    EXPECT_EQ(Shell_NotifyIconA(NIM_DELETE, &record), 0) << "already gone";
    EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, &record), 1) << "and can come back";
    EXPECT_EQ(Shell_NotifyIconA(NIM_DELETE, &record), 1);
    DestroyControlWindow(window);
}

// A plain or context click becomes a press and a release, but a double click only its own message,
// 515, with no press or release around it. An unknown reason gives no messages.
TEST(DesktopTray, EachActivationBecomesTheMouseMessagesOfItsClick) {
    const std::pair<QSystemTrayIcon::ActivationReason, std::vector<UINT>> cases[] = {
        {QSystemTrayIcon::Trigger, {513, 514}}, {QSystemTrayIcon::Context, {516, 517}},
        {QSystemTrayIcon::DoubleClick, {515}},  {QSystemTrayIcon::MiddleClick, {519, 520}},
        {QSystemTrayIcon::Unknown, {}},
    };
    for (const auto& [reason, messages] : cases)
        EXPECT_EQ(trayMouseMessages(reason), messages) << reason;
}

TEST(Pictures, AnIconHandleFindsItsImageOnlyWhileAPictureRefersToIt) {
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::magenta);
    // Declared outside the block so that it can be looked up again after the pictures that gave it
    // meaning are gone.
    HICON handle = 0;
    {
        const Picture icon = Picture::fromIcon(QIcon(pixmap));
        const Picture bitmap = Picture::fromBitmap(pixmap);
        handle = icon.Handle();
        EXPECT_NE(handle, 0u);
        EXPECT_NE(bitmap.Handle(), handle);
        EXPECT_TRUE(iconFromHandle(handle));
        EXPECT_FALSE(iconFromHandle(bitmap.Handle())) << "a bitmap is no icon";
        // An icon without images turns into an empty picture, whose handle is 0.
        EXPECT_TRUE(Picture::fromIcon(QIcon()).isNothing());
        EXPECT_EQ(Picture().Handle(), 0u);
    }
    EXPECT_FALSE(iconFromHandle(handle));
}

} // namespace
