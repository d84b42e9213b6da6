/*
 * Saves bags of named values to bytes and reads them back, then gives the reader bytes that are
 * cut short, altered or built by hand. Reading yields either a whole bag or nothing, with a reason
 * for the refusal if the caller passes a string for it. The hand-built bags repeat the saved
 * layout up to the first value, so the helper has to change together with that layout; otherwise
 * its cases would be refused for the wrong reason.
 */
#include "trayctl/PropertyBag.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>

#include <functional>

#include <gtest/gtest.h>
using namespace kestrin;

namespace {

// The size matters for icons only; a bitmap comes back with its own pixels, so callers may pass 0
// for it.
QImage imageOf(const Picture& picture, int size) {
    return picture.Type() == PictureType::Icon ? picture.icon().pixmap(size).toImage()
                                               : picture.bitmap().toImage();
}

// Each size has its own colour. If only one were saved, the other would be scaled from it and show
// the wrong colour.
Picture twoSizeIcon() {
    QPixmap small(16, 16);
    small.fill(Qt::red);
    QPixmap large(32, 32);
    large.fill(Qt::blue);
    QIcon icon;
    icon.addPixmap(small);
    icon.addPixmap(large);
    return Picture::fromIcon(icon);
}

TEST(PropertyBag, ValuesOfEveryKindSurviveSaving) {
    QPixmap pixels(3, 2);
    pixels.fill(Qt::darkGreen);
    PropertyBag bag;
    ASSERT_TRUE(bag.WriteProperty(QStringLiteral("True"), true));
    ASSERT_TRUE(bag.WriteProperty(QStringLiteral("False"), false));
    ASSERT_TRUE(bag.WriteProperty(QStringLiteral("Number"), -5));
    ASSERT_TRUE(bag.WriteProperty(QStringLiteral("Text"), QStringLiteral("Grüße\r\nline two")));
    ASSERT_TRUE(bag.WriteProperty(QStringLiteral("Empty"), QString()));
    ASSERT_TRUE(bag.WriteProperty(QStringLiteral("Icon"), QVariant::fromValue(twoSizeIcon())));
    ASSERT_TRUE(bag.WriteProperty(QStringLiteral("Bitmap"),
                                  QVariant::fromValue(Picture::fromBitmap(pixels))));
    // An empty picture is a value that can be stored, unlike the invalid QVariant that the next
    // test sees refused.
    ASSERT_TRUE(bag.WriteProperty(QStringLiteral("Nothing"), QVariant::fromValue(Picture())));

    QString error;
    const std::optional<PropertyBag> back = PropertyBag::fromBytes(bag.toBytes(), &error);
    ASSERT_TRUE(back) << error.toStdString();

    EXPECT_EQ(back->names(), bag.names());
    EXPECT_EQ(back->ReadProperty(QStringLiteral("True")), QVariant(true));
    EXPECT_EQ(back->ReadProperty(QStringLiteral("False")), QVariant(false));
    EXPECT_EQ(back->ReadProperty(QStringLiteral("Number")), QVariant(-5));
    EXPECT_EQ(back->ReadProperty(QStringLiteral("Text")),
              QVariant(QStringLiteral("Grüße\r\nline two")));
    // A lost entry would read as empty text too; the comparison of names above is what rules that
    // out.
    EXPECT_EQ(back->ReadProperty(QStringLiteral("Empty")).toString(), QString());
    const Picture icon = back->ReadProperty(QStringLiteral("Icon")).value<Picture>();
    ASSERT_EQ(icon.Type(), PictureType::Icon);
    EXPECT_EQ(imageOf(icon, 16).pixelColor(4, 4), QColor(Qt::red)) << "every size is kept";
    EXPECT_EQ(imageOf(icon, 32).pixelColor(4, 4), QColor(Qt::blue));
    const Picture bitmap = back->ReadProperty(QStringLiteral("Bitmap")).value<Picture>();
    ASSERT_EQ(bitmap.Type(), PictureType::Bitmap);
    EXPECT_EQ(bitmap.bitmap().size(), QSize(3, 2));
    // The last pixel of the 3 by 2 image, so a lost row or column would show.
    EXPECT_EQ(imageOf(bitmap, 0).pixelColor(2, 1), QColor(Qt::darkGreen));
    EXPECT_TRUE(back->ReadProperty(QStringLiteral("Nothing")).value<Picture>().isNothing());
}

// A refused write returns false and leaves no entry behind, so a later read of that name would
// give the default.
TEST(PropertyBag, AMissingPropertyGivesTheDefaultAndOddKindsAreNotStored) {
    PropertyBag bag;
    EXPECT_EQ(bag.ReadProperty(QStringLiteral("TrayTip"), QStringLiteral("default")),
              QVariant(QStringLiteral("default")));
    EXPECT_FALSE(bag.WriteProperty(QStringLiteral("When"), QDateTime::currentDateTime()));
    EXPECT_FALSE(bag.WriteProperty(QStringLiteral("Nothing"), QVariant()));
    EXPECT_FALSE(bag.contains(QStringLiteral("When")));
    EXPECT_FALSE(bag.contains(QStringLiteral("Nothing")));
}

// Writes the marker, the version and the start of one entry named "Key"; the body then adds the
// kind byte and the value. The stream version is fixed because Qt's encoding of types can differ
// between versions.
QByteArray handMadeBag(const std::function<void(QDataStream&)>& body, quint32 version = 1) {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_0);
    stream << QByteArray("KestrinPropertyBag") << version << quint32(1) << QStringLiteral("Key");
    body(stream);
    return bytes;
}

TEST(PropertyBag, BytesThatAreNotAWholeSavedBagAreRefusedWithAReason) {
    PropertyBag good;
    good.WriteProperty(QStringLiteral("InTray"), true);
    good.WriteProperty(QStringLiteral("TrayTip"), QStringLiteral("Quillon Notify"));
    QPixmap pixels(2, 2);
    pixels.fill(Qt::black);
    good.WriteProperty(QStringLiteral("TrayIcon"), QVariant::fromValue(Picture::fromIcon(pixels)));
    const QByteArray whole = good.toBytes();

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // Each hand-made case goes wrong in one place. Kind 1 is a truth value and 4 a picture, whose
    // type 3 means icon. The bag with version 2 holds a proper true, so only its version can be
    // the reason, while the truth value 2 comes in a bag of the accepted version.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"something else", "InTray=True\r\nTrayTip=Quillon Notify\r\n"},
        {"a stray byte after the bag", whole + 'x'},
        {"an unknown version", handMadeBag([](QDataStream& s) { s << quint8(1) << quint8(1); }, 2)},
        {"an unknown kind of value", handMadeBag([](QDataStream& s) { s << quint8(9); })},
        {"a truth value that is neither",
         handMadeBag([](QDataStream& s) { s << quint8(1) << quint8(2); })},
        {"a picture of an unknown type",
         handMadeBag([](QDataStream& s) { s << quint8(4) << qint16(7); })},
        {"an icon without images",
         handMadeBag([](QDataStream& s) { s << quint8(4) << qint16(3) << quint32(0); })},
        {"an icon whose image is no PNG", handMadeBag([](QDataStream& s) {
             // Announces one image and supplies bytes for it, so the bag passes the check for
             // missing images and fails only when the image is decoded.
             s << quint8(4) << qint16(3) << quint32(1) << QByteArray("not a PNG");
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        EXPECT_FALSE(PropertyBag::fromBytes(c.bytes, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    // Tries each shorter length, from no bytes up to one less than the whole, so a cut inside a
    // length, a name or an image is covered as well.
    for (qsizetype length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(PropertyBag::fromBytes(whole.left(length))) << "cut short";
    }
    // The uncut bytes must load; otherwise the refusals above would prove nothing.
    EXPECT_TRUE(PropertyBag::fromBytes(whole));
}

} // namespace
