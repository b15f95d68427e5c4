#pragma once

#include <QSize>
#include <QtGui/qrgb.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kv::playback {

// The analyser's off-screen picture: 32-bit pixels 0xffRRGGBB, rows one
// after the other without padding (the layout of a QImage of format RGB32
// whose width is the row length). The paint box copies it into its own
// image; the engine itself needs no graphics library.
class TFrameImage {
public:
    TFrameImage() = default;
    TFrameImage(int width, int height)
        : m_width(width > 0 && height > 0 ? width : 0), m_height(width > 0 && height > 0 ? height : 0),
          m_pixels(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height)) {}

    bool isNull() const { return m_pixels.empty(); }
    int width() const { return m_width; }
    int height() const { return m_height; }
    QSize size() const { return {m_width, m_height}; }
    std::size_t sizeInBytes() const { return m_pixels.size() * sizeof(QRgb); }
    int bytesPerLine() const { return m_width * static_cast<int>(sizeof(QRgb)); }

    QRgb pixel(int x, int y) const { return m_pixels[index(x, y)]; }
    QRgb* scanLine(int y) { return m_pixels.data() + index(0, y); }
    const QRgb* constScanLine(int y) const { return m_pixels.data() + index(0, y); }
    QRgb* bits() { return m_pixels.data(); }
    const QRgb* constBits() const { return m_pixels.data(); }
    void fill(QRgb colour) { std::fill(m_pixels.begin(), m_pixels.end(), colour); }

private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x);
    }

    int m_width = 0;
    int m_height = 0;
    std::vector<QRgb> m_pixels;
};

} // namespace kv::playback
