/*
 * Drives a tray icon control through its properties, window messages and dispatch calls, and
 * compares what reaches the shell byte for byte. The fixture's recording shell keeps the notify
 * calls, while connected handlers log mouse events and property changes as text; forget() empties
 * these logs between setup and the step under test. Mouse input is sent straight to the control's
 * window, so its events are logged by the time the send returns. One control at a time can hold
 * the tray's procedure slot, so tests with several controls depend on the order in which these are
 * shown and hidden.
 */
#include "RecordingShell.h"

#include "trayctl/WindowHandles.h"
#include "trayctl/cKestrin.h"

#include <QPainter>

#include <cstring>
#include <memory>
#include <tuple>

#include <gtest/gtest.h>
using namespace kestrin;
using kestrin::test::bytesOf;
using kestrin::test::expectedRecord;
using kestrin::test::RecordingShell;

namespace {

// The number an added record must carry in uCallbackMessage. click() sends the same number, so it
// has to match the one the control uses.
constexpr UINT Callback = 1125;

// One flat colour lets a test recognise the image from a single pixel, such as (8, 8) in the
// middle of the 16 by 16 square.
Picture solidIcon(const QColor& colour) {
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return Picture::fromIcon(QIcon(pixmap));
}

// Copies the characters without a closing NUL, so szTip must already be zeroed. There is no length
// check: the tip may have at most 63 bytes if a NUL is to remain.
void setTipBytes(NOTIFYICONDATAA& record, const char* tip) {
    std::memcpy(record.szTip, tip, std::strlen(tip));
}

// Tests keep their controls as locals in the test body, so these end before the fixture does and
// the handlers that capture the fixture stay valid for as long as they can be called.
class KestrinTest : public ::testing::Test {
protected:
    // Leaves the control without InitProperties or ReadProperties, so a test can choose how the
    // properties get their first values. Passing false for hostRunning gives a control in design
    // mode.
    std::unique_ptr<cKestrin> makeControl(bool hostRunning) {
        auto control = std::make_unique<cKestrin>();
        // The mode comes before any property is set, because it decides whether InTray is only
        // stored or also shows the icon.
        control->setAmbientUserMode(hostRunning);
        QObject::connect(control.get(), &cKestrin::MouseMove, [this](qint32& id) {
            m_events << QStringLiteral("MouseMove %1").arg(id);
        });
        // Button and id arrive by reference but are only read here. The text puts the button
        // first: a left press on icon 7 is logged as "MouseDown 1 7".
        QObject::connect(control.get(), &cKestrin::MouseDown, [this](qint16& button, qint32& id) {
            m_events << QStringLiteral("MouseDown %1 %2").arg(button).arg(id);
        });
        QObject::connect(control.get(), &cKestrin::MouseUp, [this](qint16& button, qint32& id) {
            m_events << QStringLiteral("MouseUp %1 %2").arg(button).arg(id);
        });
        QObject::connect(control.get(), &cKestrin::MouseDblClick,
                         [this](qint16& button, qint32& id) {
                             m_events << QStringLiteral("MouseDblClick %1 %2").arg(button).arg(id);
                         });
        QObject::connect(control.get(), &UserControl::PropertyChanged,
                         [this](const QString& name) { m_changes << name; });
        return control;
    }

    // A new control on a running host, its icon shown; nothing recorded yet.
    std::unique_ptr<cKestrin> shownControl() {
        auto control = makeControl(true);
        control->InitProperties();
        control->put_InTray(true);
        // Drops the NIM_ADD and the InTray change that showing has just caused, so later checks of
        // the call count start from zero.
        forget();
        return control;
    }

    void forget() {
        m_shell.clear();
        m_events.clear();
        m_changes.clear();
    }

    // The icon id travels in the first parameter and the mouse message in the second, as in a tray
    // callback. For example, 513 with id 7 must come out as "MouseDown 1 7".
    void click(const cKestrin& control, UINT mouseMessage, WPARAM iconId = 0) {
        SendMessageA(control.hWnd(), Callback, iconId, LPARAM(mouseMessage));
    }

    RecordingShell m_shell;
    QStringList m_events;
    QStringList m_changes;
};

// InitProperties supplies the default icon and tip, which is why the single add already has all
// three flags. Comparing the whole record as bytes also catches stray flags and leftovers behind
// the tip.
TEST_F(KestrinTest, ShowingOnARunningHostAddsOneRecordWithCallbackIconAndTip) {
    auto control = makeControl(true);
    control->InitProperties();
    forget();

    control->put_InTray(true);

    ASSERT_EQ(m_shell.calls().size(), 1u);
    NOTIFYICONDATAA expected = expectedRecord(control->hWnd(), NIF_MESSAGE | NIF_ICON | NIF_TIP);
    expected.uCallbackMessage = Callback;
    expected.hIcon = control->get_TrayIcon().Handle();
    setTipBytes(expected, "Kestrin tray icon");
    EXPECT_EQ(m_shell.calls()[0].message, NIM_ADD);
    EXPECT_EQ(m_shell.calls()[0].bytes, bytesOf(expected));
    // The expected handle was read from the control itself, so two zero handles would have matched
    // above. This check rules that out.
    EXPECT_NE(expected.hIcon, 0u);
    EXPECT_TRUE(control->get_InTray());
    EXPECT_EQ(m_changes, QStringList{QStringLiteral("InTray")});
    // While the icon is shown, the window has the tray's procedure and its user data holds the
    // control's address. Hiding must undo both.
    EXPECT_EQ(GetWindowLongA(control->hWnd(), GWL_WNDPROC), procedureValue(&mKestrin::TrayWndProc));
    EXPECT_EQ(GetWindowLongA(control->hWnd(), GWL_USERDATA),
              reinterpret_cast<LONG_PTR>(control.get()));
}

// Writing the value InTray already has must cause neither a shell call nor a change notice. Both
// true on true and false on false are tried; the hidden control gets its false without
// InitProperties.
TEST_F(KestrinTest, SettingInTrayToItsValueDoesNothing) {
    auto control = shownControl();
    control->put_InTray(true);
    EXPECT_TRUE(m_shell.calls().empty());
    EXPECT_TRUE(m_changes.isEmpty());

    auto hidden = makeControl(true);
    hidden->put_InTray(false);
    EXPECT_TRUE(m_shell.calls().empty());
    EXPECT_TRUE(m_changes.isEmpty());
}

// The delete record has no flags and an empty tip; the window handle in it is enough to say which
// icon goes.
TEST_F(KestrinTest, HidingRemovesTheIconAndGivesTheWindowItsProcedureBack) {
    auto control = shownControl();

    control->put_InTray(false);

    ASSERT_EQ(m_shell.calls().size(), 1u);
    EXPECT_EQ(m_shell.calls()[0].message, NIM_DELETE);
    EXPECT_EQ(m_shell.calls()[0].bytes, bytesOf(expectedRecord(control->hWnd(), 0)));
    EXPECT_FALSE(control->get_InTray());
    EXPECT_EQ(m_changes, QStringList{QStringLiteral("InTray")});
    EXPECT_EQ(GetWindowLongA(control->hWnd(), GWL_WNDPROC), procedureValue(&DefWindowProcA));
    EXPECT_EQ(GetWindowLongA(control->hWnd(), GWL_USERDATA), 0);
    // The callback message now goes to DefWindowProcA, so the same click that raised events before
    // raises none.
    click(*control, WM_LBUTTONDOWN);
    EXPECT_TRUE(m_events.isEmpty());
}

TEST_F(KestrinTest, DesignModeStoresInTrayAndARunningHostShowsTheIconFromTheSavedDesign) {
    // The saved bytes outlive the block, but the designed control does not. The shell check after
    // the block therefore covers its destruction too.
    QByteArray savedDesign;
    {
        auto designed = makeControl(false);
        designed->InitProperties();
        designed->put_TrayTip(QStringLiteral("Quillon Notify"));
        designed->put_InTray(true);
        EXPECT_TRUE(designed->get_InTray());
        // InTray reads as true in design mode although the window was never taken over.
        EXPECT_EQ(GetWindowLongA(designed->hWnd(), GWL_WNDPROC), procedureValue(&DefWindowProcA));
        PropertyBag bag;
        designed->WriteProperties(bag);
        savedDesign = bag.toBytes();
    }
    EXPECT_TRUE(m_shell.calls().empty()) << "a designed control never reaches the tray";
    const std::optional<PropertyBag> bag = PropertyBag::fromBytes(savedDesign);
    ASSERT_TRUE(bag);
    forget();

    auto running = makeControl(true);
    running->ReadProperties(*bag);

    // Added first with the tip and icon still empty, then brought up to date.
    ASSERT_EQ(m_shell.calls().size(), 3u);
    // InTray is applied first on loading, before there is an icon or a tip, so the add has
    // NIF_MESSAGE alone. The icon and the tip each follow as a NIM_MODIFY with just their own
    // flag, and the change notices come in the same order.
    NOTIFYICONDATAA add = expectedRecord(running->hWnd(), NIF_MESSAGE);
    add.uCallbackMessage = Callback;
    NOTIFYICONDATAA icon = expectedRecord(running->hWnd(), NIF_ICON);
    icon.hIcon = running->get_TrayIcon().Handle();
    NOTIFYICONDATAA tip = expectedRecord(running->hWnd(), NIF_TIP);
    setTipBytes(tip, "Quillon Notify");
    EXPECT_EQ(m_shell.calls()[0].message, NIM_ADD);
    EXPECT_EQ(m_shell.calls()[0].bytes, bytesOf(add));
    EXPECT_EQ(m_shell.calls()[1].message, NIM_MODIFY);
    EXPECT_EQ(m_shell.calls()[1].bytes, bytesOf(icon));
    EXPECT_EQ(m_shell.calls()[2].message, NIM_MODIFY);
    EXPECT_EQ(m_shell.calls()[2].bytes, bytesOf(tip));
    EXPECT_NE(icon.hIcon, 0u);
    EXPECT_EQ(m_changes, QStringList({QStringLiteral("InTray"), QStringLiteral("TrayIcon"),
                                      QStringLiteral("TrayTip")}));
}

// A bitmap and an empty picture are dropped without a notice or a shell call, and both ways of
// reading the icon still give the old one.
TEST_F(KestrinTest, APictureThatIsNotAnIconIsIgnored) {
    auto control = shownControl();
    const Picture before = control->get_TrayIcon();
    QPixmap bitmap(16, 16);
    bitmap.fill(Qt::red);

    for (const Picture& picture : {Picture::fromBitmap(bitmap), Picture()})
        control->putref_TrayIcon(picture);

    EXPECT_TRUE(m_shell.calls().empty());
    EXPECT_TRUE(m_changes.isEmpty());
    EXPECT_EQ(control->get_TrayIcon(), before);
    EXPECT_EQ(control->picture(), before);
}

TEST_F(KestrinTest, AnIconChangedWhileShownReachesTheShellAtOnce) {
    auto control = shownControl();
    const Picture green = solidIcon(Qt::green);

    control->putref_TrayIcon(green);

    ASSERT_EQ(m_shell.calls().size(), 1u);
    NOTIFYICONDATAA expected = expectedRecord(control->hWnd(), NIF_ICON);
    // Taken from the test's own picture and not from the control, so the check fails if the
    // control passes on a copy with another handle.
    expected.hIcon = green.Handle();
    EXPECT_EQ(m_shell.calls()[0].message, NIM_MODIFY);
    EXPECT_EQ(m_shell.calls()[0].bytes, bytesOf(expected));
    EXPECT_EQ(control->get_TrayIcon(), green);
    EXPECT_EQ(control->picture(), green);
    EXPECT_EQ(m_changes, QStringList{QStringLiteral("TrayIcon")});
    // The handle is how the desktop tray finds the image.
    ASSERT_TRUE(iconFromHandle(expected.hIcon));
    EXPECT_EQ(iconFromHandle(expected.hIcon)->pixmap(16).toImage().pixelColor(8, 8),
              QColor(Qt::green));
}

// Hidden changes still raise their notices, in the order of the calls, but nothing is sent. One
// add then carries both values, with no modify after it.
TEST_F(KestrinTest, ChangesWhileHiddenAreOnlyStoredAndTheNextAddCarriesThem) {
    auto control = makeControl(true);
    control->InitProperties();
    forget();
    const Picture green = solidIcon(Qt::green);

    control->put_TrayTip(QStringLiteral("Stored while hidden"));
    control->putref_TrayIcon(green);
    EXPECT_TRUE(m_shell.calls().empty());
    EXPECT_EQ(m_changes, QStringList({QStringLiteral("TrayTip"), QStringLiteral("TrayIcon")}));

    control->put_InTray(true);
    ASSERT_EQ(m_shell.calls().size(), 1u);
    const NOTIFYICONDATAA added = m_shell.calls()[0].record();
    EXPECT_EQ(added.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    EXPECT_EQ(tipOf(added), QStringLiteral("Stored while hidden"));
    EXPECT_EQ(added.hIcon, green.Handle());
}

// The modify sets NIF_TIP alone and leaves the icon field zero, so the icon already in the tray is
// not touched.
TEST_F(KestrinTest, ATipChangedWhileShownReachesTheShellAtOnce) {
    auto control = shownControl();
    control->put_TrayTip(QStringLiteral("Quillon Notify"));
    ASSERT_EQ(m_shell.calls().size(), 1u);
    NOTIFYICONDATAA expected = expectedRecord(control->hWnd(), NIF_TIP);
    setTipBytes(expected, "Quillon Notify");
    EXPECT_EQ(m_shell.calls()[0].message, NIM_MODIFY);
    EXPECT_EQ(m_shell.calls()[0].bytes, bytesOf(expected));
    EXPECT_EQ(m_changes, QStringList{QStringLiteral("TrayTip")});
}

TEST_F(KestrinTest, ASeventyCharacterTipReachesTheShellAsItsFirst63CharactersAndANul) {
    const QString tip = QStringLiteral("0123456789").repeated(7);
    // The field has 64 bytes. Of the 70 characters the first 63 fit, ending with the "2" of the
    // seventh group, and the last byte stays free for the NUL.
    const QByteArray expectedField = tip.left(63).toLatin1() + '\0';

    auto control = makeControl(true);
    control->put_TrayTip(tip);
    control->put_InTray(true); // the tip goes with the add
    // The text is unchanged, yet a modify is expected: TrayTip does not skip equal values as
    // InTray does, and the count of two calls below rests on that.
    control->put_TrayTip(tip); // and with a modify

    ASSERT_EQ(m_shell.calls().size(), 2u);
    // The explicit length of 64 brings the NUL and anything behind it into the comparison; reading
    // as a C string would stop too early.
    for (const RecordingShell::Call& call : m_shell.calls())
        EXPECT_EQ(QByteArray(call.record().szTip, 64), expectedField);
    EXPECT_EQ(control->get_TrayTip(), tip) << "the control keeps the whole text";
}

TEST_F(KestrinTest, MouseMessagesRaiseTheirEvents) {
    struct Case {
        const char* what;
        std::vector<UINT> messages;
        WPARAM iconId;
        QStringList events;
    };
    // These are the Win32 mouse numbers: 512 is movement, 513 to 515 are left down, up and double
    // click, 516 to 518 the same for right and 519 to 521 for middle. A double click message
    // stands in for the second press, so 513, 514, 515, 514 gives down, up, double click, up with
    // no second MouseDown.
    const Case cases[] = {
        {"left click", {513, 514}, 0, {"MouseDown 1 0", "MouseUp 1 0"}},
        {"left double click",
         {513, 514, 515, 514},
         0,
         {"MouseDown 1 0", "MouseUp 1 0", "MouseDblClick 1 0", "MouseUp 1 0"}},
        {"right click", {516, 517}, 0, {"MouseDown 2 0", "MouseUp 2 0"}},
        {"right double click",
         {516, 517, 518, 517},
         0,
         {"MouseDown 2 0", "MouseUp 2 0", "MouseDblClick 2 0", "MouseUp 2 0"}},
        {"middle click and double click", {519, 520, 521, 520}, 0, {}},
        {"pointer movement", {512}, 0, {"MouseMove 0"}},
        {"icon id from the first parameter", {513, 512}, 7, {"MouseDown 1 7", "MouseMove 7"}},
        {"other messages", {0, 0x0100, 0x020A, Callback}, 0, {}},
    };
    auto control = shownControl();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One control serves all cases, so the log is emptied for each and an event left from one
        // case cannot pass or fail the next.
        m_events.clear();
        for (const UINT message : c.messages)
            click(*control, message, c.iconId);
        EXPECT_EQ(m_events, c.events);
    }
    m_events.clear();
    // Here the mouse message is the message itself instead of the second parameter of the
    // callback, and it must raise nothing.
    SendMessageA(control->hWnd(), WM_LBUTTONDOWN, 0, 0);
    EXPECT_TRUE(m_events.isEmpty()) << "only the callback message carries mouse events";
}

// A window procedure is a plain function and cannot capture the fixture, so its log has to live
// outside. It survives from test to test and must be cleared before use.
std::vector<std::tuple<HWND, UINT, WPARAM, LPARAM>> seenByOwnProcedure;

// The answer depends on the message, so a test can see that it came from here and was passed back
// unchanged: 0x000F gives 55 and Callback gives 1165.
LRESULT ownProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    seenByOwnProcedure.emplace_back(window, message, wParam, lParam);
    return LRESULT(40 + message);
}

TEST_F(KestrinTest, EveryMessageStillReachesTheProcedureTheTrayReplaced) {
    seenByOwnProcedure.clear();
    auto control = makeControl(true);
    const HWND window = control->hWnd();
    // This must happen before the icon is shown, because showing keeps whichever procedure it
    // finds and replaces it.
    SetWindowLongA(window, GWL_WNDPROC, procedureValue(&ownProcedure));
    control->put_InTray(true);

    // The tray callback is passed on even though it has also raised MouseUp; an ordinary message
    // is passed on without an event.
    EXPECT_EQ(SendMessageA(window, Callback, 0, WM_RBUTTONUP), 40 + Callback);
    EXPECT_EQ(SendMessageA(window, 0x000F, 3, 4), 40 + 0x000F);
    EXPECT_EQ(m_events, QStringList{QStringLiteral("MouseUp 2 0")});
    using Seen = std::tuple<HWND, UINT, WPARAM, LPARAM>;
    EXPECT_EQ(seenByOwnProcedure,
              (std::vector<Seen>{{window, Callback, 0, WM_RBUTTONUP}, {window, 0x000F, 3, 4}}));

    control->put_InTray(false);
    // Hiding puts back the procedure that was found, not simply DefWindowProcA.
    EXPECT_EQ(GetWindowLongA(window, GWL_WNDPROC), procedureValue(&ownProcedure));
}

// The handler hides the icon while the tray procedure is still handling the click. Whatever that
// procedure does after raising the event has to cope with the window already having its old
// procedure back.
TEST_F(KestrinTest, AnEventHandlerMayTakeTheIconOutOfTheTray) {
    auto control = shownControl();
    QObject::connect(control.get(), &cKestrin::MouseUp,
                     [&control](qint16&, qint32&) { control->put_InTray(false); });

    click(*control, WM_LBUTTONUP);

    EXPECT_FALSE(control->get_InTray());
    ASSERT_FALSE(m_shell.calls().empty());
    EXPECT_EQ(m_shell.calls().back().message, NIM_DELETE);
    EXPECT_EQ(GetWindowLongA(control->hWnd(), GWL_WNDPROC), procedureValue(&DefWindowProcA));
    // Only one control can hold the slot, so a second one that manages to add its icon proves that
    // the first let go of it.
    auto next = makeControl(true);
    next->put_InTray(true);
    EXPECT_EQ(m_shell.calls().back().message, NIM_ADD) << "the procedure slot is free again";
}

TEST_F(KestrinTest, EndingAShownControlRemovesItsIcon) {
    auto control = shownControl();
    // Copied now because the control is gone after reset(), while the delete record must still
    // name its window.
    const HWND window = control->hWnd();

    control.reset();

    ASSERT_EQ(m_shell.calls().size(), 1u);
    EXPECT_EQ(m_shell.calls()[0].message, NIM_DELETE);
    EXPECT_EQ(m_shell.calls()[0].bytes, bytesOf(expectedRecord(window, 0)));
    EXPECT_FALSE(IsWindow(window));
    auto next = makeControl(true);
    next->put_InTray(true);
    EXPECT_EQ(m_shell.calls().back().message, NIM_ADD) << "the procedure slot is free again";
}

// Showing is refused quietly while another control holds the slot: InTray stays false, and there
// is no shell call and no change notice. The same control can be shown once the first is hidden.
TEST_F(KestrinTest, ASecondInstanceStaysOutOfTheTrayWhileTheFirstShowsItsIcon) {
    auto first = shownControl();
    // Both controls write to the same event log, so a counter on the first alone shows which of
    // them got the click.
    int firstClicks = 0;
    QObject::connect(first.get(), &cKestrin::MouseDown,
                     [&firstClicks](qint16&, qint32&) { ++firstClicks; });
    auto second = makeControl(true);
    second->InitProperties();
    forget();

    second->put_InTray(true);

    EXPECT_TRUE(m_shell.calls().empty());
    EXPECT_FALSE(second->get_InTray());
    EXPECT_TRUE(m_changes.isEmpty());
    EXPECT_EQ(GetWindowLongA(second->hWnd(), GWL_WNDPROC), procedureValue(&DefWindowProcA));
    click(*first, WM_LBUTTONDOWN);
    EXPECT_EQ(firstClicks, 1) << "the first instance still gets its clicks";

    first->put_InTray(false);
    EXPECT_EQ(GetWindowLongA(first->hWnd(), GWL_WNDPROC), procedureValue(&DefWindowProcA))
        << "the first instance's own procedure was not lost";
    second->put_InTray(true);
    ASSERT_FALSE(m_shell.calls().empty());
    EXPECT_EQ(m_shell.calls().back().message, NIM_ADD);
    // The window handle shows that the add belongs to the control refused earlier.
    EXPECT_EQ(m_shell.calls().back().record().hWnd, second->hWnd());
}

TEST_F(KestrinTest, TheIconCountsAsShownWhateverTheShellAnswers) {
    // Set before the control is shown, so the add itself is already answered with failure. InTray
    // must still become true, and later changes and the removal must still be sent.
    m_shell.setAnswer(0);
    auto control = shownControl();
    EXPECT_TRUE(control->get_InTray());
    control->put_TrayTip(QStringLiteral("still shown"));
    control->put_InTray(false);
    ASSERT_EQ(m_shell.calls().size(), 2u);
    EXPECT_EQ(m_shell.calls()[0].message, NIM_MODIFY);
    EXPECT_EQ(m_shell.calls()[1].message, NIM_DELETE);
}

// There are two ways to the defaults: InitProperties for a new control, and ReadProperties with a
// bag that has no entries.
TEST_F(KestrinTest, ANewControlAndAnEmptySavedDesignGiveTheDefaults) {
    auto fresh = makeControl(true);
    fresh->InitProperties();
    auto loaded = makeControl(true);
    loaded->ReadProperties(PropertyBag());

    for (const cKestrin* control : {fresh.get(), loaded.get()}) {
        EXPECT_FALSE(control->get_InTray());
        EXPECT_EQ(control->get_TrayTip(), cKestrin::defaultTip());
        EXPECT_EQ(control->get_TrayIcon().Type(), PictureType::Icon);
        EXPECT_EQ(control->get_TrayIcon(), control->picture()) << "the control's own picture";
    }
    // Without this, the tip comparison above would also hold if both texts were empty.
    EXPECT_FALSE(cKestrin::defaultTip().isEmpty());
    EXPECT_TRUE(m_shell.calls().empty());
}

TEST_F(KestrinTest, PropertiesSurviveTheHostsSavedDesign) {
    PropertyBag bag;
    {
        auto designed = makeControl(false);
        designed->putref_TrayIcon(solidIcon(Qt::blue));
        designed->put_TrayTip(QStringLiteral("Quillon Notify"));
        designed->put_InTray(true);
        designed->WriteProperties(bag);
    }
    // The names come in this order although the setters ran as icon, tip, InTray.
    EXPECT_EQ(bag.names(), QStringList({QStringLiteral("InTray"), QStringLiteral("TrayIcon"),
                                        QStringLiteral("TrayTip")}));
    const std::optional<PropertyBag> saved = PropertyBag::fromBytes(bag.toBytes());
    ASSERT_TRUE(saved);

    // Loading in design mode lets InTray come back as true without an icon being added, so the
    // shell log must stay empty.
    auto reloaded = makeControl(false);
    reloaded->ReadProperties(*saved);

    EXPECT_TRUE(reloaded->get_InTray());
    EXPECT_EQ(reloaded->get_TrayTip(), QStringLiteral("Quillon Notify"));
    ASSERT_EQ(reloaded->get_TrayIcon().Type(), PictureType::Icon);
    // The image has been through bytes, so it is recognised by its colour and not by comparing
    // pictures.
    EXPECT_EQ(reloaded->get_TrayIcon().icon().pixmap(16).toImage().pixelColor(8, 8),
              QColor(Qt::blue));
    EXPECT_TRUE(m_shell.calls().empty());
}

TEST_F(KestrinTest, TheControlKeepsItsSizeAndDrawsARaisedSoftEdge) {
    auto control = makeControl(true);
    // At 96 dots per inch a pixel is 15 twips, so 510 twips make 34 pixels.
    EXPECT_EQ(control->size(), QSize(34, 34));
    control->resize(100, 50);
    EXPECT_EQ(control->size(), QSize(34, 34)) << "510 twips whatever the host asks for";

    // Four different colours, so that an edge drawn with Midlight or Dark cannot pass for one
    // drawn with Light or Shadow.
    QPalette palette = control->palette();
    palette.setColor(QPalette::Light, Qt::red);
    palette.setColor(QPalette::Midlight, Qt::green);
    palette.setColor(QPalette::Dark, Qt::yellow);
    palette.setColor(QPalette::Shadow, Qt::blue);
    control->setPalette(palette);
    const QImage image = control->grab().toImage();

    const QColor light(Qt::red);
    const QColor dark(Qt::blue);
    // Pixels run from 0 to 33, so 33 is the last row or column and 17 lies near the middle of a
    // side, away from the corners. This counts on a grab with one image pixel per widget pixel.
    EXPECT_EQ(image.pixelColor(17, 0), light) << "top";
    EXPECT_EQ(image.pixelColor(0, 17), light) << "left";
    EXPECT_EQ(image.pixelColor(17, 33), dark) << "bottom";
    EXPECT_EQ(image.pixelColor(33, 17), dark) << "right";
    // A light and a dark side meet in these two corners. The dark one must win, so the order in
    // which the sides are drawn matters.
    EXPECT_EQ(image.pixelColor(33, 0), dark) << "the dark sides own their corners";
    EXPECT_EQ(image.pixelColor(0, 33), dark);
    EXPECT_NE(image.pixelColor(1, 1), light) << "one line only";
}

TEST_F(KestrinTest, TheTipAnswersToTheTextDispatchIdentifier) {
    auto control = makeControl(true);
    // The lookup ignores case, and an unknown name gives no identifier at all.
    EXPECT_EQ(GetIDOfName(QStringLiteral("TrayTip")), -517);
    EXPECT_EQ(GetIDOfName(QStringLiteral("traytip")), -517);
    EXPECT_FALSE(GetIDOfName(QStringLiteral("Caption")));

    EXPECT_TRUE(Invoke(*control, -517, InvokeKind::PropertyPut, QStringLiteral("By dispatch")));
    EXPECT_EQ(control->get_TrayTip(), QStringLiteral("By dispatch"));
    EXPECT_EQ(Invoke(*control, -517, InvokeKind::PropertyGet),
              QVariant(QStringLiteral("By dispatch")));
    // The tip is put by value only, so a put by reference is refused, just like an identifier that
    // no member has.
    EXPECT_FALSE(Invoke(*control, -517, InvokeKind::PropertyPutRef, QStringLiteral("x")));
    EXPECT_FALSE(Invoke(*control, 12345, InvokeKind::PropertyGet));

    // This identifier is looked up and not written out, since the test fixes a number for the tip
    // alone.
    const std::optional<DISPID> inTray = GetIDOfName(QStringLiteral("InTray"));
    ASSERT_TRUE(inTray);
    EXPECT_TRUE(Invoke(*control, *inTray, InvokeKind::PropertyPut, true));
    EXPECT_TRUE(control->get_InTray());
    // The tip was changed while the icon was hidden, so the add is the only call so far.
    EXPECT_EQ(m_shell.calls().size(), 1u);
    // The same members by name, for hosts that bind late through Qt.
    EXPECT_TRUE(control->setProperty("TrayTip", QStringLiteral("By name")));
    // setProperty answers true only for a property the class declares; for other names Qt makes a
    // dynamic one and answers false. The name therefore reaches the real member.
    EXPECT_EQ(control->property("TrayTip").toString(), QStringLiteral("By name"));
    EXPECT_EQ(control->property("InTray"), QVariant(true));
}

} // namespace
