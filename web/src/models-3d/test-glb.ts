// GLB files built in tests: a JSON chunk (padded with blanks) and an optional binary chunk
// (padded with zeros), with the header's length set to the total.

export function glbBytes(json: unknown, bin?: Uint8Array): Uint8Array {
  const text = new TextEncoder().encode(typeof json === "string" ? json : JSON.stringify(json));
  return glbFromChunks([
    { type: 0x4e4f534a, data: pad(text, 0x20) },
    ...(bin ? [{ type: 0x004e4942, data: pad(bin, 0) }] : []),
  ]);
}

export function glbFromChunks(chunks: { type: number; data: Uint8Array; length?: number }[]): Uint8Array {
  const total = 12 + chunks.reduce((n, c) => n + 8 + c.data.byteLength, 0);
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  view.setUint32(0, 0x46546c67, true);
  view.setUint32(4, 2, true);
  view.setUint32(8, total, true);
  let offset = 12;
  for (const chunk of chunks) {
    view.setUint32(offset, chunk.length ?? chunk.data.byteLength, true);
    view.setUint32(offset + 4, chunk.type, true);
    out.set(chunk.data, offset + 8);
    offset += 8 + chunk.data.byteLength;
  }
  return out;
}

function pad(bytes: Uint8Array, fill: number): Uint8Array {
  const padded = new Uint8Array(Math.ceil(bytes.byteLength / 4) * 4).fill(fill);
  padded.set(bytes);
  return padded;
}

// One triangle (or `triangles` triangles side by side) with positions only, as a valid GLB.
export function triangleGlb(extra: Record<string, unknown> = {}): Uint8Array {
  const positions = new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]);
  const bin = new Uint8Array(positions.buffer);
  return glbBytes(
    {
      asset: { version: "2.0" },
      scene: 0,
      scenes: [{ nodes: [0] }],
      nodes: [{ mesh: 0 }],
      meshes: [{ primitives: [{ attributes: { POSITION: 0 } }] }],
      accessors: [{ bufferView: 0, componentType: 5126, count: 3, type: "VEC3", min: [0, 0, 0], max: [1, 1, 0] }],
      bufferViews: [{ buffer: 0, byteLength: bin.byteLength }],
      buffers: [{ byteLength: bin.byteLength }],
      ...extra,
    },
    bin,
  );
}
