#include "form/WinIcons.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QStyle>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <optional>
#include <utility>
#include <vector>

namespace form::winicons {

namespace {

int metric(int index)
{
    QStyle *style = QApplication::style();
    if (!style)
        return 0;
    switch (index) {
    case SM_CXICON:
    case SM_CYICON:
        return style->pixelMetric(QStyle::PM_LargeIconSize);
    case SM_CXSMICON:
    case SM_CYSMICON:
        return style->pixelMetric(QStyle::PM_SmallIconSize);
    default:
        return 0;
    }
}

struct Entry {
    int index;
    QSize size;
    int depth;
};

// The image directory of an .ico file. Qt's reader does not tell the colour
// depth of the stored images, and the group may hold one size several times.
std::vector<Entry> iconDirectory(const QByteArray &data)
{
    std::vector<Entry> entries;
    const auto byte = [&](qsizetype at) { return quint32(quint8(data.at(at))); };
    const auto u16 = [&](qsizetype at) { return byte(at) | byte(at + 1) << 8; };
    const auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
    if (data.size() < 6 || u16(0) != 0 || u16(2) != 1)
        return entries;
    const int count = int(u16(4));
    if (data.size() < 6 + 16 * qsizetype(count))
        return entries;
    for (int i = 0; i < count; ++i) {
        const qsizetype e = 6 + 16 * qsizetype(i);
        const int w = byte(e) ? int(byte(e)) : 256;
        const int h = byte(e + 1) ? int(byte(e + 1)) : 256;
        int depth = int(u16(e + 6));
        const quint32 offset = u32(e + 12);
        if (depth == 0 && qsizetype(offset) + 16 <= data.size()) {
            // Some writers leave the directory's depth empty; the image knows it.
            depth = data.mid(offset, 4) == "\x89PNG" ? 32 : int(u16(offset + 14));
        }
        entries.push_back({i, QSize(w, h), depth});
    }
    return entries;
}

// Exact size first, then the smallest image larger than asked for (shrinking
// looks better than enlarging), then the largest; the deepest at equal size.
std::optional<Entry> bestMatch(const std::vector<Entry> &entries, QSize want)
{
    const auto fits = [&](const Entry &e) {
        return e.size.width() >= want.width() && e.size.height() >= want.height();
    };
    const auto area = [](const Entry &e) { return qint64(e.size.width()) * e.size.height(); };
    const auto better = [&](const Entry &a, const Entry &b) { // is a better than b?
        const bool ae = a.size == want, be = b.size == want;
        if (ae != be)
            return ae;
        if (!ae) {
            const bool af = fits(a), bf = fits(b);
            if (af != bf)
                return af;
            if (area(a) != area(b))
                return af ? area(a) < area(b) : area(a) > area(b);
        }
        return a.depth > b.depth;
    };
    std::optional<Entry> best;
    for (const Entry &e : entries)
        if (!best || better(e, *best))
            best = e;
    return best;
}

// The window's big and small icons, kept beside the one QIcon Qt knows of.
constexpr const char *kSlot[2] = {"_winicons_small", "_winicons_big"};
constexpr const char *kBefore = "_winicons_before";

} // namespace

HWND GetWindow(HWND window, int command)
{
    HWND owner = nullptr;
    if (command == GW_OWNER && window && window->isWindow()) {
        if (QWidget *parent = window->parentWidget()) {
            owner = parent->window();
        } else if (QWindow *handle = window->windowHandle(); handle && handle->transientParent()) {
            const QWidgetList tops = QApplication::topLevelWidgets();
            for (QWidget *top : tops)
                if (top->windowHandle() == handle->transientParent())
                    owner = top;
        }
    }
    return owner;
}

int GetSystemMetrics(int index) { return metric(index); }

HICON LoadImageA(const QString &name, int width, int height)
{
    HICON icon;
    const QSize want(width, height);
    if (!name.isEmpty() && !name.contains(u'/') && !want.isEmpty()) {
        QFile file(QStringLiteral(":/icons/") + name + QStringLiteral(".ico"));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray data = file.readAll();
            if (const std::optional<Entry> e = bestMatch(iconDirectory(data), want)) {
                file.seek(0);
                QImageReader reader(&file, "ico");
                reader.setAutoDetectImageFormat(false); // straight to the ICO plugin, asking no other
                if (reader.jumpToImage(e->index)) {
                    QImage image = reader.read();
                    if (!image.isNull() && image.size() != want)
                        image = image.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                    icon = QPixmap::fromImage(std::move(image));
                }
            }
        }
    }
    return icon;
}

HICON SendMessageA(HWND window, unsigned message, int wParam, const HICON &icon)
{
    if (!window || message != WM_SETICON || (wParam != ICON_SMALL && wParam != ICON_BIG))
        return {};

    // Until its first icon message the window shows the icon it was given
    // (if any) at both sizes; remember it for the size not yet replaced.
    if (!window->property(kBefore).isValid())
        window->setProperty(kBefore,
            QVariant::fromValue(
                window->testAttribute(Qt::WA_SetWindowIcon) ? window->windowIcon() : QIcon()));

    const QVariant old = window->property(kSlot[wParam]);
    window->setProperty(kSlot[wParam], QVariant::fromValue(icon));

    const QIcon before = window->property(kBefore).value<QIcon>();
    QIcon combined;
    for (int which : {ICON_BIG, ICON_SMALL}) {
        const QVariant slot = window->property(kSlot[which]);
        QPixmap pixmap;
        if (slot.isValid()) {
            pixmap = slot.value<QPixmap>();
        } else if (!before.isNull()) {
            const int side = metric(which == ICON_BIG ? SM_CXICON : SM_CXSMICON);
            pixmap = before.pixmap(QSize(side, side));
        }
        if (!pixmap.isNull())
            combined.addPixmap(pixmap);
    }
    window->setWindowIcon(combined);
    return old.isValid() ? old.value<QPixmap>() : HICON();
}

} // namespace form::winicons
