/*
 * Serves the window's icon through an icon engine that holds only paths and sides, and decodes a
 * PNG anew for each pixmap asked for. The constructor fills the list from the resource folders and
 * sorts it by side; nothing changes it afterwards. Requests for a size or a pixmap go through
 * bestFor, which relies on that order. pixmap() scales to what actualSize() answers, so the two
 * agree, and paint() draws what pixmap() returns. With an empty list, sizes and pixmaps come back
 * empty.
 */
#include "window_icon.h"

#include <QApplication>
#include <QDirIterator>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

class ResourceIconEngine : public QIconEngine {
public:
    ResourceIconEngine() {
        // Folders named "16x16", "256x256"...: the list lives only in the build.
        QDirIterator folders(QStringLiteral(":/icons/hicolor"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (folders.hasNext()) {
            const QString folder = folders.next();
            // The last part of the path up to its first "x": "256x256" gives 256. A name that does
            // not begin with a number gives 0 and is left out.
            const int side =
                folder.section(QLatin1Char('/'), -1).section(QLatin1Char('x'), 0, 0).toInt();
            if (side > 0) {
                images_.push_back({side, folder + QStringLiteral("/apps/vintrala.png")});
            }
        }
        // QDirIterator promises no order, and bestFor takes the first image that is large enough,
        // or the last as the largest.
        std::sort(images_.begin(), images_.end());
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const Image* image = bestFor(size);
        if (image == nullptr) {
            return {};
        }
        // A square that exceeds neither the request nor the image: 40x20 served from a 48-pixel
        // image is bounded to 40x20 and gives 20x20; 300x300 from a 256-pixel one stays 256x256.
        return QSize(image->side, image->side)
            .scaled(size.boundedTo(QSize(image->side, image->side)), Qt::KeepAspectRatio);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const Image* image = bestFor(size);
        if (image == nullptr) {
            return {};
        }
        QImageReader reader(image->path, "png");  // named, so no format is guessed
        QPixmap pixmap = QPixmap::fromImage(reader.read());
        const QSize wanted = actualSize(size, mode, state);
        if (pixmap.size() != wanted) {
            pixmap = pixmap.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        if (mode != QIcon::Normal) {
            QStyleOption option;
            // The files hold only the normal look; the style derives the others, such as disabled,
            // after scaling.
            pixmap = QApplication::style()->generatedIconPixmap(mode, pixmap, &option);
        }
        return pixmap;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const Image& image : images_) {
            sizes.push_back(QSize(image.side, image.side));
        }
        return sizes;
    }

    QString key() const override { return QStringLiteral("ResourceIconEngine"); }
    QIconEngine* clone() const override { return new ResourceIconEngine(*this); }

private:
    struct Image {
        int side;
        QString path;
        bool operator<(const Image& other) const { return side < other.side; }
    };

    // The smallest image at least as large as `size`, else the largest: scaled down, never up.
    const Image* bestFor(const QSize& size) const {
        if (images_.empty()) {
            return nullptr;
        }
        const int wanted = std::max(size.width(), size.height());
        for (const Image& image : images_) {
            if (image.side >= wanted) {
                return &image;
            }
        }
        return &images_.back();
    }

    std::vector<Image> images_;
};

}  // namespace

QIcon applicationIcon() {
    // QIcon takes ownership of the engine and deletes it with its last copy.
    return QIcon(new ResourceIconEngine);
}
