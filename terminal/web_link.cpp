// Label1 as a link: red under the pointer, blue over the bare window, and a click opens the home
// page. Only Label1 and the window's own surface take part; every other control keeps its moves.
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

#include "build_config.h"
#include "form1.h"
#include "web_page.h"

namespace {

void setLinkColour(QLabel* link, const QColor& colour) {
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, colour);
    link->setPalette(palette);
}

}  // namespace

QString Form1::homePageUrl() {
    return QStringLiteral("http://") + QString::fromLatin1(build_config::kHomePage);
}

void Form1::setPageOpener(PageOpener opener) {
    pageOpener_ = std::move(opener);
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
    // Reaches here only from the bare surface: the lines, the gaps between controls.
    setLinkColour(Label1, QColor(0, 0, 255));
    event->accept();
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (watched != Label1) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::MouseMove:
            setLinkColour(Label1, QColor(255, 0, 0));
            return true;  // not passed on to the window, which would turn it blue
        case QEvent::MouseButtonPress:
            linkPressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
            return true;
        case QEvent::MouseButtonRelease: {
            const auto* release = static_cast<QMouseEvent*>(event);
            const bool click = linkPressed_ && release->button() == Qt::LeftButton &&
                               Label1->rect().contains(release->position().toPoint());
            linkPressed_ = false;
            if (click) {
                openHomePage();
            }
            return true;
        }
        default:
            return QWidget::eventFilter(watched, event);
    }
}

void Form1::openHomePage() {
    if (pageOpener_) {
        pageOpener_(homePageUrl());
    } else {
        openWebPage(this, homePageUrl());
    }
}
