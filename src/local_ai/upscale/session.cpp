/*
 * Runs one tile through an inference session and returns a view of the named output together with
 * an owner that keeps its memory alive. with_upscale_session() obtains the session, wraps it as a
 * tile model and lends it to the pass for the length of one callback.
 */
#include "local_ai/upscale/session.h"

#include <memory>
#include <string>

#include "local_ai/inference.h"

namespace korvane::local_ai::upscale {

Result<TileOutput> SessionTileModel::run(const local_ai::upscale::TileInput& input, std::string_view output_name) {
    const bool half = input.element == TensorElement::Float16;
    // Bytes become an element count: 24576 bytes are 12288 float16 values, or 6144 floats.
    auto tensor = half ? local_ai::tensor_over_f16(static_cast<std::uint16_t*>(input.data), input.bytes / 2,
                                                    input.shape)
                       : local_ai::tensor_over(static_cast<float*>(input.data), input.bytes / 4, input.shape);
    if (!tensor.ok()) return err(tensor.take_error());
    // The view need not end in a null character, so a string is made for c_str(); it must live
    // until the run ends.
    const std::string name(input.name);
    const local_ai::NamedInput inputs[] = {{name.c_str(), &*tensor}};
    const std::string outputs[] = {std::string(output_name)};
    auto values = session_.run(inputs, outputs);
    if (!values.ok()) return err(values.take_error());
    if (values->size() != 1) return err("model run gave no output \"" + outputs[0] + "\"");
    // Shared ownership lets the value outlive this function, since out.data will point into it.
    auto value = std::make_shared<local_ai::Value>(std::move(values->front()));

    TileOutput out;
    auto element = value->element_type();
    if (!element.ok()) return err(element.take_error());
    auto shape = value->shape();
    if (!shape.ok()) return err(shape.take_error());
    auto count = value->element_count();
    if (!count.ok()) return err(count.take_error());
    // The output's own type decides, so it may differ from the input's.
    if (*element == local_ai::kElementFloat16) {
        auto data = value->float16_data();
        if (!data.ok()) return err(data.take_error());
        out.element = TensorElement::Float16;
        out.data = *data;
    } else {
        // Anything but float16 must be float; the accessor refuses other types.
        auto data = value->float_data();
        if (!data.ok()) return err(data.take_error());
        out.element = TensorElement::Float32;
        out.data = *data;
    }
    out.shape = std::move(*shape);
    out.count = *count;
    // Moving the shared pointer leaves the value where it is, so out.data stays valid while keep
    // is held.
    out.keep = std::move(value);
    return out;
}

Result<image::Image8> with_upscale_session(AppHandle& app, std::string_view file, bool use_gpu, const local_ai::upscale::UpscalePassFn& pass) {
    return local_ai::with_session<image::Image8>(local_ai::process_engine(), local_ai::upscale_cache(), app, file, use_gpu,
                                           local_ai::kOptimisationDefault, [&](local_ai::Session& session) {
                                               // The model only borrows the session, so the pass
                                               // must not keep it after returning.
                                               SessionTileModel model(session);
                                               return pass(model);
                                           });
}

}  // namespace korvane::local_ai::upscale
