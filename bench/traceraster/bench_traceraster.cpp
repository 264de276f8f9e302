// One steady frame of the trace rasteriser at 1920x1080: draw two analog and
// eight logic traces, find the damage against the last frame and bring a
// window-sized image up to date. The scene is the display benchmark's, moving one sample
// per frame.

#include "traceraster.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

using raster::Pixel;
using raster::PointF;
using raster::Rect;
using raster::TraceCanvas;

namespace {

constexpr int Width = 1920;
constexpr int Height = 1080;
constexpr int Samples = 256;

struct Pictures {
    std::vector<Pixel> under;
    std::vector<Pixel> over;
};

// A dark background with a grid under, a frame of axes and a label over.
const Pictures& pictures() {
    static const Pictures p = [] {
        Pictures q;
        q.under.assign(std::size_t(Width) * Height, 0xff101418u);
        q.over.assign(std::size_t(Width) * Height, 0);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const std::size_t o = std::size_t(y) * Width + x;
                if (x % 192 == 0 || y % 108 == 0)
                    q.under[o] = 0xff303840u;
                if (x < 40 || y >= Height - 30)
                    q.over[o] = 0xff202020u;
                else if (x >= 1500 && x < 1900 && y >= 20 && y < 60)
                    q.over[o] = 0x80404040u;
            }
        return q;
    }();
    return p;
}

float sampleX(double i) {
    return float(i * (Width - 1) / (Samples - 1));
}

// Points p_i drawn as steps that change level halfway between samples.
void steps(const std::vector<float>& levels, std::vector<PointF>& out) {
    out.clear();
    for (int i = 0; i < Samples; ++i) {
        if (i > 0) {
            const float mid = sampleX(i - 0.5);
            out.push_back({mid, levels[i - 1]});
            out.push_back({mid, levels[i]});
        }
        out.push_back({sampleX(i), levels[i]});
    }
}

struct Traces {
    std::vector<PointF> sine;
    std::vector<PointF> square;
    std::vector<PointF> logic[8];
};

void buildTraces(int counter, Traces& t) {
    t.sine.clear();
    std::vector<float> levels(Samples);
    for (int i = 0; i < Samples; ++i) {
        const double value = 128 + 100 * std::sin((i + counter) * 0.1);
        t.sine.push_back({sampleX(i), float(Height * (1.0 - value / 256.0))});
        levels[i] = float(Height * (1.0 - ((i + counter) / 16 % 2 ? 200 : 56) / 512.0));
    }
    steps(levels, t.square);
    for (int k = 0; k < 8; ++k) {
        const float low = float(Height / 3 + 40 + 30 * k);
        for (int i = 0; i < Samples; ++i)
            levels[i] = ((i + counter) >> k & 1) ? low - 12.0f : low;
        steps(levels, t.logic[k]);
    }
}

Pixel withAlpha(Pixel opaque, unsigned alpha) {
    Pixel out = alpha << 24;
    for (int shift : {0, 8, 16})
        out |= (((opaque >> shift) & 0xffu) * alpha + 127) / 255 << shift;
    return out;
}

struct Bench {
    TraceCanvas canvas;
    std::vector<Traces> frames;
    std::vector<Pixel> window = std::vector<Pixel>(std::size_t(Width) * Height);

    Bench() {
        const Pictures& p = pictures();
        canvas.setPictures(Width, Height, p.under.data(), Width, p.over.data(), Width);
        canvas.beginFrame();
        canvas.endFrame();
        // Built before timing starts: two cycles of the slowest logic
        // trace, after which the frames repeat.
        frames.resize(512);
        for (std::size_t f = 0; f < frames.size(); ++f)
            buildTraces(int(f), frames[f]);
    }

    void frame(int counter, int width, unsigned alpha) {
        const Traces& t = frames[std::size_t(counter) % frames.size()];
        const Rect clip{40, 0, Width - 40, Height - 30};
        canvas.beginFrame();
        canvas.drawPolyline(t.sine.data(), t.sine.size(), withAlpha(0xffffd040u, alpha), width, clip);
        canvas.drawPolyline(t.square.data(), t.square.size(), withAlpha(0xff40d0ffu, alpha), width, clip);
        for (const std::vector<PointF>& logic : t.logic)
            canvas.drawPolyline(logic.data(), logic.size(), withAlpha(0xff40ff60u, alpha), width, clip);
        canvas.endFrame();
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

// Pixels of the frame that differ from the bare pictures: what the traces
// cover where they show.
long long coveredPixels(int width, unsigned alpha) {
    Bench& b = bench();
    b.canvas.beginFrame();
    b.canvas.endFrame();
    const std::vector<Pixel> bare(b.canvas.frame(), b.canvas.frame() + std::size_t(Width) * Height);
    b.frame(0, width, alpha);
    long long count = 0;
    for (std::size_t o = 0; o < bare.size(); ++o)
        count += b.canvas.frame()[o] != bare[o];
    return count;
}

void BM_SteadyFrame(benchmark::State& state) {
    const int width = int(state.range(0));
    const unsigned alpha = unsigned(state.range(1));
    const long long covered = coveredPixels(width, alpha);
    Bench& b = bench();
    const Rect whole{0, 0, Width, Height};
    b.canvas.render(b.window.data(), Width, 0, 0, &whole, 1);
    b.canvas.windowShowsFrame();
    int counter = 0;
    double dirty = 0;
    for (auto _ : state) {
        b.frame(++counter, width, alpha);
        for (const Rect& r : b.canvas.dirtyRects())
            dirty += double(r.width) * r.height;
        // What the paint that follows writes into the window.
        b.canvas.updateWindow(b.window.data(), Width, 0, 0);
        benchmark::DoNotOptimize(b.window.data());
    }
    state.counters["pixels"] = double(covered);
    state.counters["dirty"] = dirty / (double(state.iterations()) * Width * Height);
    state.counters["rects"] = double(b.canvas.dirtyRects().size());
}

} // namespace

BENCHMARK(BM_SteadyFrame)
    ->ArgNames({"width", "alpha"})
    ->Args({1, 255})
    ->Args({3, 255})
    ->Args({1, 128})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
