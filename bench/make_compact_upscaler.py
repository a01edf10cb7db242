#!/usr/bin/python3
"""Writes a stand-in of a compact 4x upscaler with random weights for the upscale benchmark.

The graph has the compute of a compact production upscaler: a 3x3 convolution from RGB to 64
channels, 14 more 3x3 convolutions of 64 channels, each followed by PReLU, a last 3x3
convolution to 3 x 16 channels, a pixel shuffle by 4 and the nearest-enlarged input added.
Tensors "input" [1,3,H,W] -> "output" [1,3,4H,4W], float.

Usage: make_compact_upscaler.py OUTPUT_FILE
"""
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper, save_model

FEATURES = 64
BODY_CONVS = 14


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_compact_upscaler.py OUTPUT_FILE")
    rng = np.random.default_rng(7)
    nodes, inits = [], []

    def conv(src, dst, cin, cout, index):
        w = rng.normal(0, (2.0 / (9 * cin)) ** 0.5 * 0.5, (cout, cin, 3, 3)).astype(np.float32)
        b = np.zeros(cout, dtype=np.float32)
        inits.append(numpy_helper.from_array(w, f"w{index}"))
        inits.append(numpy_helper.from_array(b, f"b{index}"))
        nodes.append(helper.make_node("Conv", [src, f"w{index}", f"b{index}"], [dst], pads=[1, 1, 1, 1],
                                      kernel_shape=[3, 3]))

    def prelu(src, dst, index):
        inits.append(numpy_helper.from_array(np.full((FEATURES, 1, 1), 0.1, dtype=np.float32), f"a{index}"))
        nodes.append(helper.make_node("PRelu", [src, f"a{index}"], [dst]))

    conv("input", "c0", 3, FEATURES, 0)
    prelu("c0", "p0", 0)
    x = "p0"
    for i in range(1, BODY_CONVS + 1):
        conv(x, f"c{i}", FEATURES, FEATURES, i)
        prelu(f"c{i}", f"p{i}", i)
        x = f"p{i}"
    conv(x, "last", FEATURES, 3 * 16, BODY_CONVS + 1)
    nodes.append(helper.make_node("DepthToSpace", ["last"], ["shuffled"], blocksize=4, mode="CRD"))
    inits.append(numpy_helper.from_array(np.array([1, 1, 4, 4], dtype=np.float32), "scales"))
    nodes.append(helper.make_node("Resize", ["input", "", "scales"], ["base"], mode="nearest"))
    nodes.append(helper.make_node("Add", ["shuffled", "base"], ["output"]))

    graph = helper.make_graph(
        nodes, "compact_upscaler",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "height", "width"])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, "out_height", "out_width"])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    save_model(model, sys.argv[1])


if __name__ == "__main__":
    main()
