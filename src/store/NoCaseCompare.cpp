#include "NoCaseCompare.h"

#include <QString>

namespace quillon {

int compareIgnoringCase(QStringView left, QStringView right) {
    // Whole texts are folded, not single characters, so folds that change the
    // length of a text compare the same way in every position.
    const QString foldedLeft = left.toString().toCaseFolded();
    const QString foldedRight = right.toString().toCaseFolded();
    return QStringView(foldedLeft).compare(foldedRight, Qt::CaseSensitive);
}

} // namespace quillon

extern "C" int quillonNoCaseCollate(void*, int leftBytes, const void* left, int rightBytes,
                                    const void* right) {
    const QStringView leftText(static_cast<const char16_t*>(left), leftBytes / 2);
    const QStringView rightText(static_cast<const char16_t*>(right), rightBytes / 2);
    const int order = quillon::compareIgnoringCase(leftText, rightText);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}
