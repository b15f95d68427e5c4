// Replays a fuzz target's seed corpus and deterministic mutations of every
// seed: truncations at many lengths, single bit flips, runs of 0x00 / 0xFF,
// and bytes of random garbage. A crash or a sanitizer report fails the test.
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::vector<std::uint8_t>& v) {
    // An empty vector has no valid data(): hand over a real pointer.
    static const std::uint8_t empty = 0;
    LLVMFuzzerTestOneInput(v.empty() ? &empty : v.data(), v.size());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::vector<std::uint8_t>> seeds;
    if (argc > 1) {
        const QDir dir(QString::fromLocal8Bit(argv[1]));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray b = f.read(4 * 1024 * 1024);
            seeds.emplace_back(b.begin(), b.end());
        }
    }
    seeds.emplace_back();
    // The mutations share a fixed budget, so that a grown corpus replays in
    // about the same time: every seed runs, and each gets its share of the
    // truncations and changed copies (at least a few).
    // A second argument sets another budget.
    const std::size_t budget = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 12000;
    const std::size_t share = std::clamp<std::size_t>(budget / seeds.size(), 8, 380);
    const std::size_t truncations = std::clamp<std::size_t>(share / 6, 1, 64);
    const int flips = static_cast<int>(share - truncations - 3);
    std::mt19937 rng(12345);
    std::size_t runs = 0;
    for (const auto& seed : seeds) {
        run(seed);
        ++runs;
        // Truncations.
        for (std::size_t len = 0; len < seed.size(); len += std::max<std::size_t>(1, seed.size() / truncations)) {
            run(std::vector<std::uint8_t>(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(len)));
            ++runs;
        }
        // Bit flips and runs of 0xFF / 0x00 (huge or zero size fields).
        for (int i = 0; i < flips && !seed.empty(); ++i) {
            auto m = seed;
            const std::size_t at = rng() % m.size();
            switch (i % 3) {
            case 0:
                m[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                for (std::size_t k = at; k < std::min(m.size(), at + 4); ++k)
                    m[k] = 0xFF;
                break;
            default:
                for (std::size_t k = at; k < std::min(m.size(), at + 4); ++k)
                    m[k] = 0x00;
                break;
            }
            run(m);
            ++runs;
        }
        // Garbage after the first bytes of the seed.
        for (std::size_t keep : {4u, 10u, 32u}) {
            std::vector<std::uint8_t> m(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(std::min(keep, seed.size())));
            for (int k = 0; k < 4096; ++k)
                m.push_back(static_cast<std::uint8_t>(rng()));
            run(m);
            ++runs;
        }
    }
    std::printf("fuzz replay: %zu inputs from %zu seeds\n", runs, seeds.size());
    return 0;
}
