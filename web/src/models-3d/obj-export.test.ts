import * as THREE from "three";
import { describe, expect, it, vi } from "vitest";
import { model_stats } from "./model-viewer";
import { OBJ_README, build_obj_package, write_obj_files } from "./obj-export";
import { triangleGlb } from "./test-glb";

const text = (bytes: Uint8Array | undefined) => new TextDecoder().decode(bytes);

// A unit quad in the XY plane as two indexed triangles, with normals and UVs.
function quad(): THREE.BufferGeometry {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute("position", new THREE.Float32BufferAttribute([0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0], 3));
  geometry.setAttribute("normal", new THREE.Float32BufferAttribute([0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1], 3));
  geometry.setAttribute("uv", new THREE.Float32BufferAttribute([0, 0, 1, 0, 1, 1, 0, 1], 2));
  geometry.setIndex([0, 1, 2, 0, 2, 3]);
  return geometry;
}

function texture(): THREE.Texture {
  const t = new THREE.Texture({ width: 2, height: 2 } as unknown as HTMLImageElement);
  t.flipY = false;
  return t;
}

const fakePng = vi.fn(async () => new Uint8Array([0x89, 0x50]));

async function exportScene(...objects: THREE.Object3D[]) {
  const scene = new THREE.Scene();
  scene.add(...objects);
  fakePng.mockClear();
  return write_obj_files(scene, fakePng);
}

const lines = (files: Map<string, Uint8Array>, prefix: string, name = "model.obj") =>
  text(files.get(name))
    .split("\n")
    .filter((l) => l.startsWith(prefix));

describe("write_obj_files", () => {
  it("writes the exact text of a two-triangle model", async () => {
    const material = new THREE.MeshStandardMaterial();
    material.color.setRGB(1, 0.5, 0.25);
    const mesh = new THREE.Mesh(quad(), material);
    mesh.position.x = 1;
    const files = await exportScene(mesh);
    expect([...files.keys()]).toEqual(["model.obj", "model.mtl", "README.txt"]);
    expect(text(files.get("model.obj"))).toBe(
      [
        "# Korvane static OBJ; source units; Y up",
        "mtllib model.mtl",
        "o mesh_0",
        "usemtl material_0",
        "v 1 0 0", "vt 0 1", "vn 0 0 1",
        "v 2 0 0", "vt 1 1", "vn 0 0 1",
        "v 2 1 0", "vt 1 0", "vn 0 0 1",
        "f 1/1/1 2/2/2 3/3/3",
        "v 1 1 0", "vt 0 0", "vn 0 0 1",
        "f 1/1/1 3/3/3 4/4/4",
        "",
      ].join("\n"),
    );
    expect(text(files.get("model.mtl"))).toBe("newmtl material_0\nKd 1 0.5 0.25\nd 1\nKs 0 0 0\nillum 2\n\n");
    expect(text(files.get("README.txt"))).toBe(OBJ_README);
    expect(OBJ_README.endsWith("applications.\n")).toBe(true);
  });

  it("writes a shared textured material once, with one PNG, before the text files", async () => {
    const material = new THREE.MeshStandardMaterial({ map: texture() });
    const a = new THREE.Mesh(quad(), material);
    const b = new THREE.Mesh(quad(), material);
    const files = await exportScene(a, b);
    expect([...files.keys()]).toEqual(["textures/basecolor_0.png", "model.obj", "model.mtl", "README.txt"]);
    expect(fakePng).toHaveBeenCalledTimes(1);
    expect(lines(files, "newmtl", "model.mtl")).toEqual(["newmtl material_0"]);
    expect(lines(files, "map_Kd", "model.mtl")).toEqual(["map_Kd textures/basecolor_0.png"]);
    expect(lines(files, "o ")).toEqual(["o mesh_0", "o mesh_1"]);
    // Vertex numbers are global: the second mesh's first face starts at 5.
    expect(lines(files, "f ")[2]).toBe("f 5/5/5 6/6/6 7/7/7");
  });

  it("reverses the corner order under a mirroring transform, with unit normals", async () => {
    const mesh = new THREE.Mesh(quad(), new THREE.MeshStandardMaterial());
    mesh.scale.set(-2, 1, 1);
    const files = await exportScene(mesh);
    // Corners 2, 1, 0 and then 3, 2, 0, each vertex numbered when first written.
    expect(lines(files, "v ")).toEqual(["v -2 1 0", "v -2 0 0", "v 0 0 0", "v 0 1 0"]);
    expect(lines(files, "f ")).toEqual(["f 1/1/1 2/2/2 3/3/3", "f 4/4/4 1/1/1 3/3/3"]);
    for (const vn of lines(files, "vn ")) {
      const [x, y, z] = vn.slice(3).split(" ").map(Number);
      expect(Math.hypot(x, y, z)).toBeCloseTo(1, 6);
    }
  });

  it("writes one transformed group per instance", async () => {
    const mesh = new THREE.InstancedMesh(quad(), new THREE.MeshStandardMaterial(), 3);
    for (let i = 0; i < 3; i++) mesh.setMatrixAt(i, new THREE.Matrix4().makeTranslation(i * 10, 0, 0));
    const files = await exportScene(mesh);
    expect(lines(files, "o ")).toEqual(["o mesh_0", "o mesh_1", "o mesh_2"]);
    expect(lines(files, "v ").filter((_, i) => i % 4 === 0)).toEqual(["v 0 0 0", "v 10 0 0", "v 20 0 0"]);
    expect(lines(files, "newmtl", "model.mtl")).toHaveLength(1);
  });

  it("takes the UV channel and texture matrix of the colour map, and flips v unless flipY", async () => {
    const geometry = quad();
    geometry.setAttribute("uv1", new THREE.Float32BufferAttribute([0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5], 2));
    const onChannel1 = texture();
    onChannel1.channel = 1;
    expect(lines(await exportScene(new THREE.Mesh(geometry, new THREE.MeshBasicMaterial({ map: onChannel1 }))), "vt ")).toEqual(
      Array(4).fill("vt 0.5 0.5"),
    );

    const flipped = texture();
    flipped.flipY = true;
    flipped.repeat.set(2, 2);
    const files = await exportScene(new THREE.Mesh(quad(), new THREE.MeshBasicMaterial({ map: flipped })));
    expect(lines(files, "vt ")).toEqual(["vt 0 0", "vt 2 0", "vt 2 2", "vt 0 2"]);
  });

  it("writes a skinned mesh in its current pose", async () => {
    const geometry = quad();
    geometry.setAttribute("skinIndex", new THREE.Uint16BufferAttribute(new Array(16).fill(0), 4));
    geometry.setAttribute("skinWeight", new THREE.Float32BufferAttribute([1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0], 4));
    const bone = new THREE.Bone();
    const mesh = new THREE.SkinnedMesh(geometry, new THREE.MeshStandardMaterial());
    mesh.add(bone);
    mesh.bind(new THREE.Skeleton([bone]));
    bone.position.y = 5;
    const files = await exportScene(mesh);
    expect(lines(files, "v ")[0]).toBe("v 0 5 0");
  });

  it.each([
    ["a colour map on a mesh without UVs", () => {
      const geometry = quad();
      geometry.deleteAttribute("uv");
      return [new THREE.Mesh(geometry, new THREE.MeshBasicMaterial({ map: texture() }))];
    }, "Textured mesh has no UVs"],
    ["a group naming a material that does not exist", () => {
      const geometry = quad();
      geometry.addGroup(0, 6, 3);
      return [new THREE.Mesh(geometry, [new THREE.MeshBasicMaterial()])];
    }, "Missing material"],
    ["points and lines only", () => {
      const geometry = quad();
      return [new THREE.Points(geometry), new THREE.LineSegments(geometry)];
    }, "No triangles to export"],
    ["a mesh without positions", () => [new THREE.Mesh(new THREE.BufferGeometry(), new THREE.MeshBasicMaterial())], "No triangles to export"],
  ])("fails for %s", async (_label, build, message) => {
    await expect(exportScene(...build())).rejects.toThrow(message);
  });

  // One triangle's three vertices indexed `triangles` times over.
  function repeatedTriangle(triangles: number): THREE.Mesh {
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.Float32BufferAttribute([0, 0, 0, 1, 0, 0, 0, 1, 0], 3));
    const index = new Uint32Array(triangles * 3);
    for (let i = 0; i < index.length; i += 3) {
      index[i + 1] = 1;
      index[i + 2] = 2;
    }
    geometry.setIndex(new THREE.BufferAttribute(index, 1));
    return new THREE.Mesh(geometry, new THREE.MeshBasicMaterial());
  }

  // Two million faces take a while on a busy machine.
  it("passes exactly 2,000,000 triangles and fails one more", { timeout: 180_000 }, async () => {
    const files = await exportScene(repeatedTriangle(2_000_000));
    expect(text(files.get("model.obj")).endsWith("f 1/1/1 2/2/2 3/3/3\n")).toBe(true);
    await expect(exportScene(repeatedTriangle(1_000_000), repeatedTriangle(1_000_001))).rejects.toThrow(
      "OBJ exceeds export size limit",
    );
  });

  it("lets no name from the model reach a path or a line", async () => {
    const map = texture();
    map.name = "../../x.png";
    (map.image as { src?: string }).src = "../../x.png";
    const material = new THREE.MeshStandardMaterial({ map, name: "x\nmtllib evil" });
    const mesh = new THREE.Mesh(quad(), material);
    mesh.name = "../../mesh\nusemtl evil";
    const files = await exportScene(mesh);
    expect([...files.keys()]).toEqual(["textures/basecolor_0.png", "model.obj", "model.mtl", "README.txt"]);
    const all = text(files.get("model.obj")) + text(files.get("model.mtl"));
    expect(all).not.toMatch(/evil|\.\.\//);
    expect(lines(files, "mtllib")).toEqual(["mtllib model.mtl"]);
  });
});

// The entries of a ZIP, read from its local file headers.
function zipEntries(zip: Uint8Array): { name: string; method: number; size: number }[] {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const entries = [];
  let offset = 0;
  while (view.getUint32(offset, true) === 0x04034b50) {
    const method = view.getUint16(offset + 8, true);
    const size = view.getUint32(offset + 18, true);
    const nameLength = view.getUint16(offset + 26, true);
    const extraLength = view.getUint16(offset + 28, true);
    const name = new TextDecoder().decode(zip.subarray(offset + 30, offset + 30 + nameLength));
    entries.push({ name, method, size });
    offset += 30 + nameLength + extraLength + size;
  }
  return entries;
}

describe("build_obj_package", () => {
  it("stores the files uncompressed in the ZIP, in order", async () => {
    const zip = await build_obj_package(triangleGlb());
    const entries = zipEntries(zip);
    expect(entries.map((e) => e.name)).toEqual(["model.obj", "model.mtl", "README.txt"]);
    expect(entries.every((e) => e.method === 0)).toBe(true);
    expect(entries[2].size).toBe(new TextEncoder().encode(OBJ_README).length);
  });

  it("refuses a GLB that fails the checks before parsing it", async () => {
    await expect(build_obj_package(new Uint8Array(10))).rejects.toMatchObject({ code: "invalid" });
  });
});

describe("model_stats", () => {
  it("counts triangles, instances, distinct materials and textures, and UV meshes", () => {
    const map = texture();
    const shared = new THREE.MeshStandardMaterial({ map, emissiveMap: map });
    const other = new THREE.MeshBasicMaterial();
    const root = new THREE.Group();
    root.add(new THREE.Mesh(new THREE.BoxGeometry(), shared));
    const plain = new THREE.BufferGeometry();
    plain.setAttribute("position", new THREE.Float32BufferAttribute(new Array(9).fill(0), 3));
    root.add(new THREE.InstancedMesh(plain, other, 3));
    root.add(new THREE.Mesh(quad(), shared));
    root.add(new THREE.Points(quad()));
    const stats = model_stats(root, new THREE.Vector3(1, 2, 3));
    expect(stats).toEqual({ triangles: 12 + 3 + 2, meshes: 3, materials: 2, textures: 1, uvMeshes: 2, dimensions: [1, 2, 3] });
  });
});
