#pragma once

// A picture as a control's properties hold it: a reference to an icon or a
// bitmap, or nothing. Copies refer to the same picture. Each picture has a
// 32-bit handle; the shell finds an icon by its handle while some picture
// still refers to it.

#include "KestrinExport.h"
#include "WinTypes.h"

#include <QDataStream>
#include <QIcon>
#include <QMetaType>
#include <QPixmap>

#include <memory>
#include <optional>

namespace kestrin {

enum class PictureType : std::int16_t { None = 0, Bitmap = 1, Metafile = 2, Icon = 3 };

class KESTRIN_EXPORT Picture {
public:
    Picture() = default; // nothing

    // Nothing when the image is null.
    static Picture fromIcon(const QIcon& icon);
    static Picture fromBitmap(const QPixmap& bitmap);

    bool isNothing() const { return !m_data; }
    PictureType Type() const;
    // 0 for nothing.
    std::uint32_t Handle() const;
    // Empty unless the picture is an icon.
    QIcon icon() const;
    // Empty unless the picture is a bitmap.
    QPixmap bitmap() const;

    // Whether both refer to the same picture (or both are nothing).
    friend bool operator==(const Picture& a, const Picture& b) { return a.m_data == b.m_data; }

private:
    struct Data;
    explicit Picture(std::shared_ptr<const Data> data);

    std::shared_ptr<const Data> m_data;
};

// The icon behind an icon handle, while a picture refers to it.
KESTRIN_EXPORT std::optional<QIcon> iconFromHandle(HICON handle);

// The stored form of a picture: its type and its images as PNG. Reading
// something that is not a stored picture marks the stream as corrupt.
KESTRIN_EXPORT QDataStream& operator<<(QDataStream& stream, const Picture& picture);
KESTRIN_EXPORT QDataStream& operator>>(QDataStream& stream, Picture& picture);

} // namespace kestrin

Q_DECLARE_METATYPE(kestrin::Picture)
