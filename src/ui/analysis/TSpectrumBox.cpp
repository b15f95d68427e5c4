/*
 * Implements the paint box that the refill thread draws into. Present copies a finished frame
 * under m_lock and queues at most one repaint. paintEvent draws the kept image under the same lock
 * on the main thread, and sets m_painting so the thread can skip frames in the meantime. Finished
 * is queued to the main thread and clears the frame so the box shows only its background. The
 * size, LED and colour fields are atomics so the thread can read them without the lock.
 */
#include "ui/analysis/TSpectrumBox.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <cstring>

namespace kv::ui {

TSpectrumBox::TSpectrumBox(QWidget* parent) : QWidget(parent) {
    // paintEvent fills the whole rectangle every time, so Qt does not need to clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(40, 24);
}

TSpectrumBox::~TSpectrumBox() = default;

QSize TSpectrumBox::DisplaySize() const { return QSize(m_width.load(), m_height.load()); }

void TSpectrumBox::setLedWidth(int width) { m_led = width; }

void TSpectrumBox::setBackground(const QColor& color) {
    m_bg = color.rgb();
    update();
}

bool TSpectrumBox::Present(const playback::TFrameImage& frame) {
    std::unique_lock<std::mutex> canvas(m_lock, std::try_to_lock);
    // The lock is only tried: a held lock or a paint in progress drops the frame and returns false
    // rather than blocking the refill thread.
    if (!canvas.owns_lock() || m_painting)
        return false;
    if (frame.isNull()) {
        m_image = QImage();
    } else {
        // A new image only when the size changed.
        if (m_image.size() != frame.size() || m_image.format() != QImage::Format_RGB32 ||
            m_image.bytesPerLine() != frame.bytesPerLine())
            m_image = QImage(frame.size(), QImage::Format_RGB32);
        // The copy uses the frame's byte count and relies on the image matching the frame's size
        // and line length, as checked above.
        std::memcpy(m_image.bits(), frame.constBits(), frame.sizeInBytes());
    }
    // A null frame still sets m_hasFrame, but paintEvent then draws only the background because
    // the image is null.
    m_hasFrame = true;
    canvas.unlock();
    // exchange lets only the first Present after a repaint queue an update; later ones, until the
    // queued lambda runs, just replace the image.
    if (!m_updateQueued.exchange(true))
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_updateQueued = false;
                update();
            },
            Qt::QueuedConnection);
    return true;
}

void TSpectrumBox::Finished() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            {
                std::lock_guard<std::mutex> canvas(m_lock);
                m_hasFrame = false;
            }
            update();
        },
        Qt::QueuedConnection);
}

QImage TSpectrumBox::currentFrame() const {
    std::lock_guard<std::mutex> canvas(m_lock);
    // A deep copy is returned, so the caller's image does not share pixels that the next Present
    // overwrites.
    return m_hasFrame ? m_image.copy() : QImage();
}

bool TSpectrumBox::hasFrame() const {
    std::lock_guard<std::mutex> canvas(m_lock);
    return m_hasFrame;
}

void TSpectrumBox::resizeEvent(QResizeEvent* event) {
    // The size is stored in atomics so DisplaySize can be read from the refill thread.
    m_width = event->size().width();
    m_height = event->size().height();
    QWidget::resizeEvent(event);
}

void TSpectrumBox::paintEvent(QPaintEvent*) {
    m_painting = true;
    QPainter p(this);
    {
        std::lock_guard<std::mutex> canvas(m_lock);
        if (m_hasFrame && !m_image.isNull()) {
            p.fillRect(rect(), QColor::fromRgb(m_bg.load()));
            p.drawImage(0, 0, m_image);
        } else {
            p.fillRect(rect(), QColor::fromRgb(m_bg.load()));
        }
    }
    m_painting = false;
}

} // namespace kv::ui
