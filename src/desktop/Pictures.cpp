/*
 * Resamples images with a separable Lanczos-3 filter and encodes them as JPEG. contributions()
 * precomputes, for each output column or row, the first source index and normalised weights.
 * LanczosResample applies the horizontal weights into a double-precision buffer, then the vertical
 * weights into the result. The thumbnail is flattened onto white, and the folder picture is
 * converted to RGB32 before saving.
 */
#include "desktop/Pictures.h"

#include <QBuffer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kv::desktop {

namespace {

// At scale 1 the kernel reaches three source samples on each side of the centre.
constexpr double Support = 3.0;
constexpr double Pi = 3.14159265358979323846;

double sinc(double x) {
    // sinc(0) is defined as 1, which avoids 0/0.
    if (x == 0.0)
        return 1.0;
    const double px = Pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) {
    x = std::fabs(x);
    // Zero outside (-3, 3), so the window bounds in contributions() lose nothing.
    return x < Support ? sinc(x) * sinc(x / Support) : 0.0;
}

// Weights of one output position along one axis.
struct Contribution {
    // Index of the first source sample; weights[k] belongs to source sample first + k.
    int first = 0;
    std::vector<double> weights;
};

// The contributions of the source samples to each of `dst` output samples.
// When shrinking, the filter is widened by the scale so every source sample
// is taken into account.
std::vector<Contribution> contributions(int src, int dst) {
    std::vector<Contribution> out(static_cast<size_t>(dst));
    const double scale = static_cast<double>(dst) / src;
    // Shrinking 400 to 100 gives scale 0.25, stretch 4 and radius 12, so about 25 source samples
    // feed each output. Enlarging keeps stretch 1 and radius 3.
    const double stretch = scale < 1.0 ? 1.0 / scale : 1.0;
    const double radius = Support * stretch;
    for (int i = 0; i < dst; ++i) {
        // Maps pixel centres. With scale 0.25, output 0 lands at 1.5, the middle of source pixels
        // 0 to 3.
        const double centre = (i + 0.5) / scale - 0.5;
        const int lo = std::max(0, static_cast<int>(std::floor(centre - radius)));
        // The window is clipped to the source. Near edges fewer weights remain, and renormalising
        // them keeps the brightness.
        const int hi = std::min(src - 1, static_cast<int>(std::ceil(centre + radius)));
        Contribution& c = out[static_cast<size_t>(i)];
        c.first = lo;
        double sum = 0.0;
        for (int j = lo; j <= hi; ++j) {
            // Dividing by stretch widens the kernel to match the wider radius.
            const double w = lanczos3((j - centre) / stretch);
            c.weights.push_back(w);
            sum += w;
        }
        // Weights are scaled to sum to 1 so flat areas keep their value. The division is skipped
        // when the sum is zero.
        if (sum != 0.0)
            for (double& w : c.weights)
                w /= sum;
    }
    return out;
}

int clampChannel(double v) {
    // Lanczos has negative lobes, so sums can fall outside 0 to 255; they are clamped and then
    // rounded.
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
}

} // namespace

QImage LanczosResample(const QImage& source, int width, int height) {
    if (source.isNull() || source.width() <= 0 || source.height() <= 0 || width <= 0 || height <= 0)
        return {};
    // Premultiplied so transparent edges do not bleed their colour.
    const QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int sw = src.width();
    const int sh = src.height();

    // Horizontal pass into a floating-point buffer, four channels per pixel.
    const std::vector<Contribution> hc = contributions(sw, width);
    // Doubles hold the intermediate values, so overshoot from the first pass is not clipped before
    // the second pass.
    std::vector<double> mid(static_cast<size_t>(width) * sh * 4);
    for (int y = 0; y < sh; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const Contribution& c = hc[static_cast<size_t>(x)];
            double a = 0, r = 0, g = 0, b = 0;
            for (size_t k = 0; k < c.weights.size(); ++k) {
                // The clipping in contributions() keeps c.first + k within 0 to sw - 1.
                const QRgb p = line[c.first + static_cast<int>(k)];
                const double w = c.weights[k];
                a += w * qAlpha(p);
                r += w * qRed(p);
                g += w * qGreen(p);
                b += w * qBlue(p);
            }
            double* m = &mid[(static_cast<size_t>(y) * width + x) * 4];
            m[0] = a; m[1] = r; m[2] = g; m[3] = b;
        }
    }

    // Vertical pass into the result.
    const std::vector<Contribution> vc = contributions(sh, height);
    QImage dst(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        const Contribution& c = vc[static_cast<size_t>(y)];
        QRgb* line = reinterpret_cast<QRgb*>(dst.scanLine(y));
        for (int x = 0; x < width; ++x) {
            double a = 0, r = 0, g = 0, b = 0;
            for (size_t k = 0; k < c.weights.size(); ++k) {
                const double* m = &mid[(static_cast<size_t>(c.first + static_cast<int>(k)) * width + x) * 4];
                const double w = c.weights[k];
                a += w * m[0]; r += w * m[1]; g += w * m[2]; b += w * m[3];
            }
            const int ai = clampChannel(a);
            // Premultiplied pixels require every colour to be no more than alpha, and ringing can
            // break that, hence the min.
            line[x] = qRgba(std::min(clampChannel(r), ai), std::min(clampChannel(g), ai),
                            std::min(clampChannel(b), ai), ai);
        }
    }
    // Converted back to unpremultiplied ARGB32, which the thumbnail blend below relies on.
    return dst.convertToFormat(QImage::Format_ARGB32);
}

QImage LoadPicture(QIODevice& device, const char* format) {
    QImage image;
    if (!image.load(&device, format))
        return {};
    return image;
}

QByteArray MakeThumbnailJpeg(const QImage& picture, int side) {
    if (picture.isNull() || side <= 0)
        return {};
    QImage square = LanczosResample(picture, side, side);
    if (square.isNull())
        return {};
    // JPEG has no alpha: transparent parts become white.
    QImage flat(square.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        for (int y = 0; y < square.height(); ++y) {
            const QRgb* s = reinterpret_cast<const QRgb*>(square.constScanLine(y));
            QRgb* d = reinterpret_cast<QRgb*>(flat.scanLine(y));
            for (int x = 0; x < square.width(); ++x) {
                const int a = qAlpha(s[x]);
                // Blends an unpremultiplied colour over white with rounding. For c = 0 and a =
                // 128: (0 + 255*127 + 127) / 255 = 127; for a = 0 the result is 255.
                auto mix = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
                d[x] = qRgb(mix(qRed(s[x])), mix(qGreen(s[x])), mix(qBlue(s[x])));
            }
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!flat.save(&buffer, "JPEG"))
        return {};
    return bytes;
}

QByteArray MakeFolderJpeg(const QImage& picture, int side) {
    if (picture.isNull())
        return {};
    // A non-positive side keeps the picture at its own size.
    const QImage sized = side > 0 ? LanczosResample(picture, side, side) : picture;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Converting to RGB32 drops alpha. A failed resample or failed encode gives empty bytes.
    if (sized.isNull() || !sized.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 90))
        return {};
    return bytes;
}

} // namespace kv::desktop
