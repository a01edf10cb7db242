// Upscale pipeline costs against the model's own compute, and our Lanczos3 against libvips'.
//
// 1. A 1024 x 1024 image through decode, the main pass (tiling, feathering, model runs) and
//    encode, with a stand-in of a compact upscaler generated with random weights, in several
//    rounds. Prints each stage and the row of everything but the model runs against the model
//    runs of the same round (target ≤ 0.10).
// 2. Lanczos3 of 4000 x 3000 to 2000 x 1500, ours against vips_resize in turns (target ≤ 1.5).
// 3. Peak memory of the 1024 x 1024 -> 4096 x 4096 pipeline (decode, main pass, PNG + Base64)
//    beyond that of the bare model runs on the same tiles, each in a child process of its
//    own (getrusage), in turns, against the output's RGBA8 raster (target ≤ 2).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vips/vips.h>

#include "bench_support.h"
#include "base/base64.h"
#include "image/image_core.h"
#include "local_ai/inference.h"
#include "image/png_encode.h"
#include "image/resample.h"
#include "local_ai/upscale/upscale.h"
#include "local_ai/upscale/session.h"
#include "rows.h"

namespace fs = std::filesystem;
using namespace korvane;
using namespace korvane::bench;

namespace {

// Stands in for the real model by forwarding each run and adding its time to seconds, so the pass
// can be split without changing it. It holds only a reference, so the wrapped model must outlive
// it.
struct TimedModel : local_ai::upscale::TileModel {
    local_ai::upscale::TileModel& inner;
    double seconds = 0;
    explicit TimedModel(local_ai::upscale::TileModel& m) : inner(m) {}
    Result<local_ai::upscale::TileOutput> run(const local_ai::upscale::TileInput& input, std::string_view output_name) override {
        const auto t = Clock::now();
        auto out = inner.run(input, output_name);
        seconds += seconds_since(t);
        return out;
    }
};

int pipeline_bench() {
    NullApp app;
    if (!prepare_stand_in(app, "upscale", "make_compact_upscaler.py", "upscaler-standard.bin")) return 1;
    const std::string source = base::base64_encode(*image::encode_png(test_image(1024, 1024)));

    // Build the session once outside the timing, as the program keeps it for later jobs.
    auto warm = local_ai::upscale::with_upscale_session(app, "upscaler-standard.bin", false, [](local_ai::upscale::TileModel&) { return Result<image::Image8>(image::Image8()); });
    if (!warm.ok()) {
        std::fprintf(stderr, "session: %s\n", warm.error().c_str());
        return 1;
    }

    constexpr int kRounds = 5;
    std::vector<double> decodes, tilings, models, encodes;
    // Filled by hand instead of through alternate(), because both sides of a row come out of the
    // same round: one pass gives the model time and what surrounds it.
    Turns rows;
    std::uint32_t width = 0, height = 0, tiles = 0;
    std::size_t text_bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto t = Clock::now();
        auto working = local_ai::upscale::decode_working_image(source);
        const double decode = seconds_since(t);
        if (!working.ok()) return 1;

        // A new counter for each round, so that the tiles of earlier rounds don't add up in the
        // printed count.
        local_ai::upscale::UpscaleProgressCounter progress{&app, 0, 25};
        double model_runs = 0;
        t = Clock::now();
        // The clock runs around the whole call, so getting hold of the session counts as part of
        // the pass. It was built before the rounds, which keeps its construction out of the
        // figures.
        auto upscaled = local_ai::upscale::with_upscale_session(app, "upscaler-standard.bin", false, [&](local_ai::upscale::TileModel& session) {
            TimedModel timed(session);
            auto out = local_ai::upscale::run_upscale_pass("main", timed, *working, false, progress);
            // Copied out because timed ends with the lambda, while the split is worked out after
            // it.
            model_runs = timed.seconds;
            return out;
        });
        const double pass = seconds_since(t);
        if (!upscaled.ok()) {
            std::fprintf(stderr, "pass: %s\n", upscaled.error().c_str());
            return 1;
        }

        t = Clock::now();
        auto encoded = local_ai::upscale::encode_result_image(*upscaled);
        const double encode = seconds_since(t);
        if (!encoded.ok()) return 1;
        width = upscaled->width, height = upscaled->height, tiles = progress.completed, text_bytes = encoded->size();

        decodes.push_back(decode);
        // The model runs happen inside the pass, so subtracting them leaves the tiling, the
        // feathering and the access to the session.
        tilings.push_back(pass - model_runs);
        models.push_back(model_runs);
        encodes.push_back(encode);
        // For example, decode 0.05 s, a pass of 2.50 s with 2.30 s in the model, and encode 0.10 s
        // give 0.05 + 0.20 + 0.10 = 0.35 s against 2.30 s, a ratio of 0.152, which misses the
        // target of 0.10.
        rows.ours.push_back(decode + (pass - model_runs) + encode);
        rows.baseline.push_back(model_runs);
    }
    std::printf("upscale 1024x1024 -> %ux%u, %u tiles, compact stand-in (64 ch, 16 convs, shuffle x4), medians of %d rounds\n",
                width, height, tiles, kRounds);
    std::printf("  decode              %8.3f s\n", spread(decodes).median);
    std::printf("  tiling + feathering %8.3f s\n", spread(tilings).median);
    std::printf("  model runs          %8.3f s\n", spread(models).median);
    std::printf("  encode (PNG+Base64) %8.3f s  (%zu bytes of text)\n", spread(encodes).median, text_bytes);
    // The ratio is the median of the rounds' own ratios, so it need not equal the quotient of the
    // stage medians printed above.
    print_row("upscale: everything but model runs / model runs", rows, "s", 0.10, "model runs");
    fs::remove_all(app.root);
    return 0;
}

int lanczos_bench() {
    if (vips_init("upscale-bench") != 0) return 1;
    const image::Image8 src = test_image(4000, 3000);
    auto ours = [&] {
        auto t = Clock::now();
        const image::Image8 out = resample_separable(src, 2000, 1500, image::ResampleKernel::Lanczos3);
        const double took = seconds_since(t);
        // An output of the wrong size counts as a failure, whatever its time.
        return out.width == 2000 && out.height == 1500 ? took : -1.0;
    };
    auto theirs = [&] {
        auto t = Clock::now();
        // libvips wraps these samples without copying them, so src has to stay alive and unchanged
        // until the image is released.
        VipsImage* in = vips_image_new_from_memory(src.samples.data(), src.samples.size(), 4000, 3000, 3,
                                                   VIPS_FORMAT_UCHAR);
        VipsImage* resized = nullptr;
        // The factor 0.5 takes 4000x3000 to 2000x1500. A gap of 0.0 turns off the quick box shrink
        // ahead of the kernel, so Lanczos3 does the whole reduction, as on our side.
        if (vips_resize(in, &resized, 0.5, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr) != 0) {
            g_object_unref(in);
            return -1.0;
        }
        std::size_t size = 0;
        // vips_resize only sets up the operation; the pixels are computed when they are written
        // out here. Stopping the clock before this call would leave out nearly all of the work.
        void* mem = vips_image_write_to_memory(resized, &size);
        const double took = seconds_since(t);
        g_free(mem);
        g_object_unref(resized);
        g_object_unref(in);
        // Three bytes for each pixel make 9,000,000 bytes; another size fails the turn.
        return size == 2000u * 1500 * 3 ? took : -1.0;
    };
    const Turns turns = alternate(7, ours, theirs);
    if (turns.ours.empty()) {
        print_failed_row("Lanczos3 4000x3000 -> 2000x1500 vs libvips", "a resize failed");
        return 1;
    }
    // The scale turns seconds into milliseconds for display only; print_row() takes the ratios
    // from the unscaled samples.
    print_row("Lanczos3 4000x3000 -> 2000x1500 vs libvips", turns, "ms", 1.5, "vips_resize", 1000.0);
    return 0;
}

// What one memory child does, to be measured from outside: the whole pipeline, or only the
// model runs it makes (25 tiles through the same session), each after the same set-up.
int memory_child(std::string_view what) {
    NullApp app;
    if (!prepare_stand_in(app, "upscale-memory", "make_compact_upscaler.py", "upscaler-standard.bin")) return 1;
    // Built for both kinds of child, even though the model runs don't read it, so that its memory
    // weighs on both peaks and cancels out in the subtraction.
    const std::string source = base::base64_encode(*image::encode_png(test_image(1024, 1024)));
    // Evidence that work was done: the length of the encoded text, or the summed output counts of
    // the tiles. Zero at the end makes the child fail.
    std::size_t checked = 0;
    auto ran = local_ai::upscale::with_upscale_session(app, "upscaler-standard.bin", false, [&](local_ai::upscale::TileModel& session) -> Result<image::Image8> {
        if (what == "pipeline") {
            auto working = local_ai::upscale::decode_working_image(source);
            if (!working.ok()) return err(working.take_error());
            local_ai::upscale::UpscaleProgressCounter progress{&app, 0, 25};
            auto out = local_ai::upscale::run_upscale_pass("main", session, *working, false, progress);
            if (!out.ok()) return out;
            auto encoded = local_ai::upscale::encode_result_image(*out);
            if (!encoded.ok()) return err(encoded.take_error());
            checked = encoded->size();
            // An empty image is enough, since only success is read from the result and the size
            // has already gone into checked.
            return image::Image8();
        }
        // Reached for any argument other than "pipeline". One buffer of 196,608 floats (768 KiB)
        // serves all tiles, and its length must match the product of the shape below.
        std::vector<float> planes(3 * 256 * 256, 0.5f);
        const std::int64_t shape[] = {1, 3, 256, 256};
        for (int tile = 0; tile < 25; ++tile) {
            local_ai::upscale::TileInput input{"input", local_ai::upscale::TensorElement::Float32, shape, planes.data(),
                                               planes.size() * sizeof(float)};
            // Each output goes out of scope before the next tile, so the outputs are not gathered
            // up as a finished picture would be.
            auto out = session.run(input, "output");
            if (!out.ok()) return err(out.take_error());
            checked += out->count;
        }
        return image::Image8();
    });
    // Comes before the check of the result, so the folder is removed after a failed run too.
    fs::remove_all(app.root);
    if (!ran.ok() || checked == 0) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), ran.ok() ? "nothing made" : ran.error().c_str());
        return 1;
    }
    return 0;
}

// The peak resident memory of this program run as `self --memory-child what`, in MiB.
double child_peak_mib(const char* self, const char* what) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl(self, self, "--memory-child", what, static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and the stdio buffers
        // copied from the parent, which could otherwise be printed twice; the code 127 reads as a
        // failure below.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child, where getrusage(RUSAGE_CHILDREN) would give the
    // largest peak among all children waited for so far. A child ended by a signal fails WIFEXITED
    // and also yields -1.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    // Linux reports ru_maxrss in KiB, so 512,000 becomes 500 MiB.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int memory_bench(const char* self) {
    // Comes to 64 MiB, so the target of 2 allows the pipeline 128 MiB beyond the model runs.
    const double raster = 4096.0 * 4096.0 * 4 / (1024.0 * 1024.0);
    Turns rows;
    std::vector<double> pipelines, models;
    for (int round = 0; round < kMinTurns; ++round) {
        // The child going first changes every round.
        const bool pipeline_first = round % 2 == 0;
        const double a = child_peak_mib(self, pipeline_first ? "pipeline" : "models");
        const double b = child_peak_mib(self, pipeline_first ? "models" : "pipeline");
        // Checked before the subtraction, where a -1 would pass for a very small peak.
        if (a < 0 || b < 0) {
            print_failed_row("upscale memory beyond model runs / RGBA8 raster", "a child failed");
            return 1;
        }
        pipelines.push_back(pipeline_first ? a : b);
        models.push_back(pipeline_first ? b : a);
        // Peaks of 900 and 800 MiB leave 100 MiB, a ratio of 100 / 64 = 1.56.
        rows.ours.push_back(pipelines.back() - models.back());
        rows.baseline.push_back(raster);
    }
    std::printf("upscale 1024x1024 -> 4096x4096 peak memory: pipeline %.1f MiB, bare model runs %.1f MiB (medians)\n",
                spread(pipelines).median, spread(models).median);
    print_row("upscale memory beyond model runs / RGBA8 raster", rows, "MiB", 2.0, "4096x4096 RGBA8 raster");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must stay ahead of the benches: a child is this same program, and without this branch it
    // would run them all and start children of its own.
    if (argc == 3 && std::string_view(argv[1]) == "--memory-child") return memory_child(argv[2]);
    // A non-zero result ends the program with that code, so the later benches run only after the
    // earlier ones succeed.
    if (int rc = lanczos_bench()) return rc;
    if (int rc = pipeline_bench()) return rc;
    return memory_bench("/proc/self/exe");
}
