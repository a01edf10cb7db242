#!/usr/bin/python3
"""Writes a stand-in of a compact segmentation network with random weights for the background
removal benchmark, and prints its compute.

The graph has the compute of a compact production segmenter at 1024 x 1024: three strided 3x3
convolutions down to 128 x 128 with 32, 64 and 128 channels, eight 3x3 convolutions of 128
channels at 128 x 128, each followed by ReLU, a 1x1 head to one channel and a bilinear 8x
upsample. Tensors "input_image" [1,3,1024,1024] -> "output_image" [1,1,1024,1024], float.

Usage: make_compact_segmenter.py OUTPUT_FILE
"""
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper, save_model

SIDE = 1024
DOWN = (32, 64, 128)
BODY_CONVS = 8


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_compact_segmenter.py OUTPUT_FILE")
    rng = np.random.default_rng(11)
    nodes, inits = [], []
    macs = 0

    def conv(src, dst, cin, cout, kernel, stride, side_out, index):
        nonlocal macs
        w = rng.normal(0, (2.0 / (kernel * kernel * cin)) ** 0.5, (cout, cin, kernel, kernel)).astype(np.float32)
        inits.append(numpy_helper.from_array(w, f"w{index}"))
        inits.append(numpy_helper.from_array(np.zeros(cout, dtype=np.float32), f"b{index}"))
        pad = kernel // 2
        nodes.append(helper.make_node("Conv", [src, f"w{index}", f"b{index}"], [dst], kernel_shape=[kernel, kernel],
                                      strides=[stride, stride], pads=[pad] * 4))
        macs += side_out * side_out * cout * cin * kernel * kernel

    x, cin, side, index = "input_image", 3, SIDE, 0
    for cout in DOWN:
        side //= 2
        conv(x, f"c{index}", cin, cout, 3, 2, side, index)
        nodes.append(helper.make_node("Relu", [f"c{index}"], [f"r{index}"]))
        x, cin, index = f"r{index}", cout, index + 1
    for _ in range(BODY_CONVS):
        conv(x, f"c{index}", cin, cin, 3, 1, side, index)
        nodes.append(helper.make_node("Relu", [f"c{index}"], [f"r{index}"]))
        x, index = f"r{index}", index + 1
    conv(x, "head", cin, 1, 1, 1, side, index)
    inits.append(numpy_helper.from_array(np.array([1, 1, SIDE // side, SIDE // side], dtype=np.float32), "scales"))
    nodes.append(helper.make_node("Resize", ["head", "", "scales"], ["output_image"], mode="linear"))

    graph = helper.make_graph(
        nodes, "compact_segmenter",
        [helper.make_tensor_value_info("input_image", TensorProto.FLOAT, [1, 3, SIDE, SIDE])],
        [helper.make_tensor_value_info("output_image", TensorProto.FLOAT, [1, 1, SIDE, SIDE])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    save_model(model, sys.argv[1])
    print(f"compact segmentation stand-in: {2 * macs / 1e9:.1f} GFLOP per run "
          f"(3 strided convs to {side}x{side} with {', '.join(map(str, DOWN))} channels, "
          f"{BODY_CONVS} convs of {cin} channels, 1x1 head, 8x upsample)")


if __name__ == "__main__":
    main()
