/*
 * Implements pictures as shared, immutable data and keeps a table through which an icon can be
 * found by its number. Creating the data takes a new handle and, for an icon, enters it in the
 * table; destroying the data, when the last Picture referring to it goes, removes the entry. The
 * stream operators store the images as PNG and build a fresh picture on reading, so handles are
 * not kept across saving and loading.
 */
#include "Picture.h"

#include <QBuffer>
#include <QImage>
#include <QList>

#include <unordered_map>

namespace kestrin {
namespace {

// More images than any icon carries; a stored picture claiming more is corrupt.
constexpr quint32 MaxIconImages = 64;

// Lists the icons of living pictures by handle, with the last number given out.
struct HandleTable {
    std::unordered_map<std::uint32_t, QIcon> icons;
    std::uint32_t lastHandle = 0;
};

HandleTable& handles() {
    static HandleTable table;
    return table;
}

// Counts upwards and skips 0, which means no picture, and handles that an icon still holds. After
// 0xFFFFFFFF the counter wraps to 0 and the loop moves on to 1.
std::uint32_t newHandle() {
    HandleTable& table = handles();
    do {
        ++table.lastHandle;
    } while (table.lastHandle == 0 || table.icons.contains(table.lastHandle));
    return table.lastHandle;
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QList<QSize> storedSizes(const QIcon& icon) {
    QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty()) // a scalable icon: keep the sizes a tray uses
        sizes = {QSize(16, 16), QSize(32, 32), QSize(48, 48)};
    return sizes;
}

// Nothing when the stream fails or the bytes do not decode as PNG.
std::optional<QImage> readImage(QDataStream& stream) {
    QByteArray bytes;
    stream >> bytes;
    QImage image;
    if (stream.status() != QDataStream::Ok || !image.loadFromData(bytes, "PNG"))
        return std::nullopt;
    return image;
}

Picture readIcon(QDataStream& stream) {
    quint32 count = 0;
    stream >> count;
    // The count is checked before the loop, so a corrupt number cannot start a long run of reads.
    if (stream.status() != QDataStream::Ok || count == 0 || count > MaxIconImages)
        return {};
    QIcon icon;
    for (quint32 i = 0; i < count; ++i) {
        // One unreadable image discards the whole icon; a partly filled one is never returned.
        const std::optional<QImage> image = readImage(stream);
        if (!image)
            return {};
        icon.addPixmap(QPixmap::fromImage(*image));
    }
    return Picture::fromIcon(icon);
}

} // namespace

// Owns one handle and its table entry for its whole life. A copy would share the handle, and its
// destructor would remove the entry while the original still needed it, so copying and moving are
// disabled.
struct Picture::Data {
    Q_DISABLE_COPY_MOVE(Data)

    Data(PictureType type, QIcon icon, QPixmap bitmap)
        : type(type), handle(newHandle()), icon(std::move(icon)), bitmap(std::move(bitmap)) {
        // The parameter has been moved from by now, so the table entry must be made from the
        // member.
        if (type == PictureType::Icon)
            handles().icons.emplace(handle, this->icon);
    }
    ~Data() { handles().icons.erase(handle); }

    const PictureType type;
    const std::uint32_t handle;
    const QIcon icon;
    const QPixmap bitmap;
};

Picture::Picture(std::shared_ptr<const Data> data) : m_data(std::move(data)) {}

Picture Picture::fromIcon(const QIcon& icon) {
    if (icon.isNull())
        return {};
    return Picture(std::make_shared<const Data>(PictureType::Icon, icon, QPixmap()));
}

Picture Picture::fromBitmap(const QPixmap& bitmap) {
    if (bitmap.isNull())
        return {};
    return Picture(std::make_shared<const Data>(PictureType::Bitmap, QIcon(), bitmap));
}

PictureType Picture::Type() const {
    return m_data ? m_data->type : PictureType::None;
}

std::uint32_t Picture::Handle() const {
    return m_data ? m_data->handle : 0;
}

QIcon Picture::icon() const {
    return m_data ? m_data->icon : QIcon();
}

QPixmap Picture::bitmap() const {
    return m_data ? m_data->bitmap : QPixmap();
}

// The icon is returned by value, so it stays usable after its picture and table entry are gone.
std::optional<QIcon> iconFromHandle(HICON handle) {
    const auto& icons = handles().icons;
    const auto it = icons.find(handle);
    if (it == icons.end())
        return std::nullopt;
    return it->second;
}

// The type comes first and decides what follows: an icon with two sizes is written as 3, the count
// 2 and two PNG blocks, a bitmap as 1 and one block, and nothing as 0 alone.
QDataStream& operator<<(QDataStream& stream, const Picture& picture) {
    stream << qint16(picture.Type());
    switch (picture.Type()) {
    case PictureType::Icon: {
        const QList<QSize> sizes = storedSizes(picture.icon());
        stream << quint32(sizes.size());
        for (const QSize& size : sizes)
            stream << png(picture.icon().pixmap(size).toImage());
        break;
    }
    case PictureType::Bitmap:
        stream << png(picture.bitmap().toImage());
        break;
    case PictureType::None:
    case PictureType::Metafile:
        break;
    }
    return stream;
}

QDataStream& operator>>(QDataStream& stream, Picture& picture) {
    // Cleared first, so that every failure below leaves the caller with nothing and not with the
    // old picture.
    picture = {};
    qint16 type = 0;
    stream >> type;
    if (stream.status() != QDataStream::Ok)
        return stream;
    // An unknown number matches no case and reaches the check at the end with the picture still
    // empty.
    switch (PictureType(type)) {
    case PictureType::None:
        return stream;
    case PictureType::Icon:
        picture = readIcon(stream);
        break;
    case PictureType::Bitmap:
        if (const std::optional<QImage> image = readImage(stream))
            picture = Picture::fromBitmap(QPixmap::fromImage(*image));
        break;
    case PictureType::Metafile:
        break;
    }
    // A stored "nothing" has already returned, so an empty picture here means that the promised
    // image was missing or unreadable. setStatus() does not replace an error the stream already
    // has.
    if (picture.isNothing())
        stream.setStatus(QDataStream::ReadCorruptData);
    return stream;
}

} // namespace kestrin
