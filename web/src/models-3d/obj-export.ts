// The OBJ package of a GLB model: the posed, transformed geometry as static triangles in
// model.obj, one MTL block per material in model.mtl and each base-colour texture as a PNG,
// stored (not compressed) in one ZIP. Every name in the package is generated here
// (mesh_k, material_n, textures/basecolor_n.png): no name from the model reaches a path or a
// line of the text.

import * as THREE from "three";
import { zipSync } from "fflate";
import { base64ToBytes } from "@/platform/base64";
import { validate_glb } from "./glb";
import { dispose_gltf, parse_glb } from "./model-viewer";

export const MAX_OBJ_TRIANGLES = 2_000_000;

export const OBJ_README =
  "Extract this whole ZIP before opening model.obj. Keep model.mtl and textures beside it. Static geometry, " +
  "source transforms/units, UVs, normals, base color and opacity are exported. PBR metallic/roughness, normal " +
  "maps, texture wrap modes, vertex colors and animation are not transferred. Appearance may differ in other " +
  "applications.\n";

export type TextureEncoder = (texture: THREE.Texture) => Promise<Uint8Array>;

interface ImageLike {
  width?: number;
  height?: number;
}

// The texture's image as PNG, drawn onto a canvas of its own size.
export async function encode_texture_png(texture: THREE.Texture): Promise<Uint8Array> {
  const image = texture.image as ImageLike | null;
  const width = image?.width ?? 0;
  const height = image?.height ?? 0;
  if (!(width > 0) || !(height > 0)) throw new Error("Texture unavailable");
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  try {
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("Texture encoding unavailable");
    let url: string;
    try {
      ctx.drawImage(image as CanvasImageSource, 0, 0);
      url = canvas.toDataURL("image/png");
    } catch {
      throw new Error("Texture encoding failed");
    }
    const comma = url.indexOf(",");
    if (!url.startsWith("data:image/png") || comma < 0) throw new Error("Texture encoding failed");
    return base64ToBytes(url.slice(comma + 1));
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}

const num = (n: number) => String(n);

function materialList(mesh: THREE.Mesh): THREE.Material[] {
  return Array.isArray(mesh.material) ? mesh.material : [mesh.material];
}

// The mesh's geometry with its evaluated positions (morph targets and skinning applied, in
// the mesh's own space); normals recomputed where the pose or a missing attribute needs it.
function posedCopy(mesh: THREE.Mesh): THREE.BufferGeometry {
  const source = mesh.geometry;
  const copy = source.clone();
  const count = source.getAttribute("position").count;
  const positions = new Float32Array(count * 3);
  const v = new THREE.Vector3();
  for (let i = 0; i < count; i++) {
    mesh.getVertexPosition(i, v);
    positions[i * 3] = v.x;
    positions[i * 3 + 1] = v.y;
    positions[i * 3 + 2] = v.z;
  }
  copy.setAttribute("position", new THREE.BufferAttribute(positions, 3));
  const skinned = (mesh as THREE.SkinnedMesh).isSkinnedMesh === true;
  const morphed = (mesh.morphTargetInfluences ?? []).some((w) => w !== 0);
  if (skinned || morphed || !source.getAttribute("normal")) copy.computeVertexNormals();
  return copy;
}

export async function write_obj_files(
  scene: THREE.Object3D,
  encodeTexture: TextureEncoder = encode_texture_png,
): Promise<Map<string, Uint8Array>> {
  scene.updateMatrixWorld(true);
  const meshes: THREE.Mesh[] = [];
  scene.traverse((object) => {
    if ((object as THREE.Mesh).isMesh) meshes.push(object as THREE.Mesh);
  });

  const files = new Map<string, Uint8Array>();
  const obj: string[] = ["# Korvane static OBJ; source units; Y up", "mtllib model.mtl"];
  const mtl: string[] = [];
  const materialNames = new Map<THREE.Material, string>();
  const texturePaths = new Map<THREE.Texture, string>();
  let groupNumber = 0;
  let vertexNumber = 0;
  let triangles = 0;

  const p = new THREE.Vector3();
  const n = new THREE.Vector3();
  const uv = new THREE.Vector2();
  const instanceMatrix = new THREE.Matrix4();
  const transform = new THREE.Matrix4();
  const normalMatrix = new THREE.Matrix3();

  for (const mesh of meshes) {
    if ((mesh as THREE.SkinnedMesh).isSkinnedMesh) (mesh as THREE.SkinnedMesh).skeleton.update();
    const geometry = mesh.geometry;
    const position = geometry.getAttribute("position");
    if (!position) continue;
    const materials = materialList(mesh);
    const index = geometry.index;
    const groups = geometry.groups.length
      ? geometry.groups
      : [{ start: 0, count: index ? index.count : position.count, materialIndex: 0 }];
    const instanced = (mesh as THREE.InstancedMesh).isInstancedMesh === true;
    const instances = instanced ? (mesh as THREE.InstancedMesh).count : 1;
    const copy = posedCopy(mesh);
    try {
      const posed = copy.getAttribute("position");
      const normals = copy.getAttribute("normal");
      for (let instance = 0; instance < instances; instance++) {
        transform.copy(mesh.matrixWorld);
        if (instanced) {
          (mesh as THREE.InstancedMesh).getMatrixAt(instance, instanceMatrix);
          transform.multiply(instanceMatrix);
        }
        normalMatrix.getNormalMatrix(transform);
        const mirrored = transform.determinant() < 0;

        for (const group of groups) {
          const material = materials[group.materialIndex ?? 0];
          if (!material) throw new Error("Missing material");
          const map = ((material as THREE.MeshStandardMaterial).map ?? null) as THREE.Texture | null;
          let name = materialNames.get(material);
          if (name === undefined) {
            name = `material_${materialNames.size}`;
            materialNames.set(material, name);
            if (map && !texturePaths.has(map)) {
              const path = `textures/basecolor_${texturePaths.size}.png`;
              texturePaths.set(map, path);
              files.set(path, await encodeTexture(map));
            }
            const color = (material as THREE.MeshStandardMaterial).color;
            mtl.push(
              `newmtl ${name}`,
              color ? `Kd ${num(color.r)} ${num(color.g)} ${num(color.b)}` : "Kd 1 1 1",
              `d ${num(material.opacity)}`,
              "Ks 0 0 0",
              "illum 2",
            );
            if (map) mtl.push(`map_Kd ${texturePaths.get(map)}`);
            mtl.push("");
          }
          obj.push(`o mesh_${groupNumber++}`, `usemtl ${name}`);

          const uvName = map && map.channel !== 0 ? `uv${map.channel}` : "uv";
          const uvs = geometry.getAttribute(uvName);
          if (map && !uvs) throw new Error("Textured mesh has no UVs");
          if (map?.matrixAutoUpdate) map.updateMatrix();
          const flip = !map?.flipY;

          const numbers = new Map<number, number>();
          const vertex = (i: number): number => {
            const known = numbers.get(i);
            if (known !== undefined) return known;
            p.fromBufferAttribute(posed, i).applyMatrix4(transform);
            if (uvs) {
              uv.fromBufferAttribute(uvs as THREE.BufferAttribute, i);
              if (map) uv.applyMatrix3(map.matrix);
            } else {
              uv.set(0, 0);
            }
            n.fromBufferAttribute(normals, i).applyNormalMatrix(normalMatrix);
            obj.push(
              `v ${num(p.x)} ${num(p.y)} ${num(p.z)}`,
              `vt ${num(uv.x)} ${num(flip ? 1 - uv.y : uv.y)}`,
              `vn ${num(n.x)} ${num(n.y)} ${num(n.z)}`,
            );
            numbers.set(i, ++vertexNumber);
            return vertexNumber;
          };

          const end = Math.min(group.start + group.count, index ? index.count : position.count);
          for (let i = group.start; i + 2 < end; i += 3) {
            if (++triangles > MAX_OBJ_TRIANGLES) throw new Error("OBJ exceeds export size limit");
            const first = index ? index.getX(i) : i;
            const middle = index ? index.getX(i + 1) : i + 1;
            const last = index ? index.getX(i + 2) : i + 2;
            const a = vertex(mirrored ? last : first);
            const b = vertex(middle);
            const c = vertex(mirrored ? first : last);
            obj.push(`f ${a}/${a}/${a} ${b}/${b}/${b} ${c}/${c}/${c}`);
          }
        }
      }
    } finally {
      copy.dispose();
    }
  }

  if (triangles === 0) throw new Error("No triangles to export");
  const encoder = new TextEncoder();
  files.set("model.obj", new Uint8Array(encoder.encode(`${obj.join("\n")}\n`)));
  files.set("model.mtl", new Uint8Array(encoder.encode(`${mtl.join("\n")}\n`)));
  files.set("README.txt", new Uint8Array(encoder.encode(OBJ_README)));
  return files;
}

// The ZIP of a GLB's OBJ package; the parsed model is freed on every path.
export async function build_obj_package(glbBytes: Uint8Array): Promise<Uint8Array> {
  validate_glb(glbBytes);
  const gltf = await parse_glb(glbBytes, "External resource");
  try {
    const files = await write_obj_files(gltf.scene);
    const entries: Record<string, Uint8Array> = {};
    for (const [path, bytes] of files) entries[path] = bytes;
    return zipSync(entries, { level: 0 });
  } finally {
    dispose_gltf(gltf);
  }
}
