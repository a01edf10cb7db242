// The 3D viewport: one GLB model in a WebGL canvas with orbit controls, studio lighting from
// an image-based room environment, inspection modes and a grid. It renders only when asked
// (a change of camera, options or size), never in a loop. The gallery's 3D preview uses the
// same class.

import * as THREE from "three";
import { type GLTF, GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { MeshoptDecoder } from "three/examples/jsm/libs/meshopt_decoder.module.js";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { RoomEnvironment } from "three/examples/jsm/environments/RoomEnvironment.js";
import { encodeWebp } from "@/platform/image";
import { base64ToBytes } from "@/platform/base64";
import { validate_glb } from "./glb";
import type { ModelStats } from "./model-library";
import { type Vec3, type ViewId, camera_placement, view_aspect } from "./viewer-math";

export type SurfaceMode = "material" | "texture" | "uv" | "clay";
export type ClayFinish = "terracotta" | "neutral" | "graphite";

export interface ModelViewerOptions {
  mode: SurfaceMode;
  clay: ClayFinish;
  wireframe: boolean;
  lighting: "studio" | "warm" | "soft";
  background: "dark" | "light";
  grid: boolean;
  exposure: number;
  rotation: number;
}

export const DEFAULT_VIEWER_OPTIONS: Readonly<ModelViewerOptions> = Object.freeze({
  mode: "material",
  clay: "terracotta",
  wireframe: false,
  lighting: "studio",
  background: "dark",
  grid: true,
  exposure: 1,
  rotation: 0,
});

const CLAY: Record<ClayFinish, { color: number; roughness: number }> = {
  neutral: { color: 0xb9b4aa, roughness: 0.82 },
  graphite: { color: 0x343a3a, roughness: 0.66 },
  terracotta: { color: 0xa75f46, roughness: 0.78 },
};

const THUMBNAIL_QUALITY = 82;

// A loader that parses embedded resources only: any URL but blob: and data: is refused.
export function embedded_only_loader(refusal: string): { loader: GLTFLoader; refused: () => boolean } {
  let refused = false;
  const manager = new THREE.LoadingManager();
  manager.setURLModifier((url) => {
    if (url.startsWith("blob:") || url.startsWith("data:")) return url;
    refused = true;
    throw new Error(refusal);
  });
  const loader = new GLTFLoader(manager);
  loader.setMeshoptDecoder(MeshoptDecoder);
  return { loader, refused: () => refused };
}

export async function parse_glb(bytes: Uint8Array, refusal: string): Promise<GLTF> {
  const { loader, refused } = embedded_only_loader(refusal);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  try {
    return await loader.parseAsync(buffer, "");
  } catch (error) {
    throw refused() ? new Error(refusal) : error;
  }
}

function materialsOf(mesh: THREE.Mesh): THREE.Material[] {
  return Array.isArray(mesh.material) ? mesh.material : [mesh.material];
}

function texturesOf(material: THREE.Material): THREE.Texture[] {
  return Object.values(material).filter((value): value is THREE.Texture => value instanceof THREE.Texture);
}

// Frees every geometry, material and texture of a parsed model and closes its image bitmaps.
export function dispose_gltf(gltf: Pick<GLTF, "scene" | "scenes">): void {
  const textures = new Set<THREE.Texture>();
  const materials = new Set<THREE.Material>();
  for (const root of new Set([gltf.scene, ...(gltf.scenes ?? [])])) {
    root?.traverse((object) => {
      const mesh = object as THREE.Mesh;
      if (mesh.geometry) mesh.geometry.dispose();
      if (mesh.material) for (const material of materialsOf(mesh)) materials.add(material);
    });
  }
  for (const material of materials) {
    for (const texture of texturesOf(material)) textures.add(texture);
    material.dispose();
  }
  for (const texture of textures) {
    const image = texture.image as { close?: () => void } | null;
    if (typeof ImageBitmap !== "undefined" && image instanceof ImageBitmap) image.close();
    texture.dispose();
  }
}

export function model_stats(root: THREE.Object3D, size: THREE.Vector3): ModelStats {
  let triangles = 0;
  let meshes = 0;
  let uvMeshes = 0;
  const materials = new Set<THREE.Material>();
  const textures = new Set<THREE.Texture>();
  root.traverse((object) => {
    const mesh = object as THREE.Mesh;
    if (!mesh.isMesh) return;
    meshes++;
    const geometry = mesh.geometry;
    const count = geometry.index ? geometry.index.count : (geometry.getAttribute("position")?.count ?? 0);
    const instances = (mesh as THREE.InstancedMesh).isInstancedMesh ? (mesh as THREE.InstancedMesh).count : 1;
    triangles += (count / 3) * instances;
    if (geometry.getAttribute("uv")) uvMeshes++;
    for (const material of materialsOf(mesh)) {
      materials.add(material);
      for (const texture of texturesOf(material)) textures.add(texture);
    }
  });
  return {
    triangles: Math.round(triangles),
    meshes,
    materials: materials.size,
    textures: textures.size,
    uvMeshes,
    dimensions: [size.x, size.y, size.z],
  };
}

let uvChecker: THREE.CanvasTexture | null = null;

// 8 × 8 labelled squares (A1 to H8) on a 512-pixel canvas, made once.
function uvCheckerTexture(): THREE.CanvasTexture {
  if (uvChecker) return uvChecker;
  const canvas = document.createElement("canvas");
  canvas.width = 512;
  canvas.height = 512;
  const ctx = canvas.getContext("2d");
  if (ctx) {
    ctx.font = "bold 16px sans-serif";
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    for (let r = 0; r < 8; r++) {
      for (let c = 0; c < 8; c++) {
        const light = (c + r) % 2 === 0;
        ctx.fillStyle = light ? "#e8ece9" : "#252a28";
        ctx.fillRect(c * 64, r * 64, 64, 64);
        ctx.fillStyle = light ? "#252a28" : "#e8ece9";
        ctx.fillText(`${String.fromCharCode(65 + c)}${r + 1}`, c * 64 + 32, r * 64 + 32);
      }
    }
  }
  uvChecker = new THREE.CanvasTexture(canvas);
  uvChecker.colorSpace = THREE.SRGBColorSpace;
  uvChecker.wrapS = THREE.RepeatWrapping;
  uvChecker.wrapT = THREE.RepeatWrapping;
  return uvChecker;
}

const toVec3 = (v: THREE.Vector3): Vec3 => [v.x, v.y, v.z];

export class ModelViewer {
  private readonly container: HTMLElement;
  private readonly onContextLost: () => void;
  private readonly renderer: THREE.WebGLRenderer;
  private readonly scene = new THREE.Scene();
  private readonly keyLight = new THREE.DirectionalLight(0xffffff, 2);
  private readonly fillLight = new THREE.HemisphereLight(0xffffff, 0x454545, 1);
  private readonly grid = new THREE.GridHelper(8, 32, 0x5b625f, 0x3d4240);
  private readonly lineMaterial = new THREE.LineBasicMaterial({
    color: 0x8ed8bc,
    transparent: true,
    opacity: 0.58,
    depthTest: true,
  });
  private readonly environment: THREE.Texture;
  private readonly resizeObserver: ResizeObserver;
  private readonly contextLost = (event: Event) => {
    event.preventDefault();
    if (!this.dead) this.onContextLost();
  };
  private readonly focusCanvas = () => this.renderer.domElement.focus();
  private camera: THREE.PerspectiveCamera | THREE.OrthographicCamera;
  private controls: OrbitControls;
  private view: ViewId = "perspective";
  private perspectiveDirection: Vec3 | null = null;
  private options: ModelViewerOptions = { ...DEFAULT_VIEWER_OPTIONS };
  private gltf: GLTF | null = null;
  private wrapper: THREE.Group | null = null;
  private readonly ownMaterials = new Map<THREE.Mesh, THREE.Material | THREE.Material[]>();
  private inspectionMaterials: THREE.Material[] = [];
  private wireOverlays: THREE.LineSegments[] = [];
  private frame: number | null = null;
  private dead = false;

  constructor(container: HTMLElement, onContextLost: () => void) {
    this.container = container;
    this.onContextLost = onContextLost;
    this.renderer = new THREE.WebGLRenderer({ antialias: true, alpha: false });
    this.renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    this.renderer.toneMapping = THREE.ACESFilmicToneMapping;
    const canvas = this.renderer.domElement;
    canvas.style.width = "100%";
    canvas.style.height = "100%";
    canvas.style.display = "block";
    canvas.style.outline = "none";
    canvas.tabIndex = 0;
    canvas.addEventListener("webglcontextlost", this.contextLost);
    canvas.addEventListener("pointerdown", this.focusCanvas);
    container.appendChild(canvas);
    this.renderer.setSize(Math.max(1, container.clientWidth), Math.max(1, container.clientHeight), false);

    const pmrem = new THREE.PMREMGenerator(this.renderer);
    const room = new RoomEnvironment();
    this.environment = pmrem.fromScene(room, 0.04).texture;
    room.dispose();
    pmrem.dispose();
    this.scene.environment = this.environment;

    this.keyLight.position.set(3, 5, 4);
    this.scene.add(this.keyLight, this.fillLight, this.grid);

    this.camera = new THREE.PerspectiveCamera();
    this.controls = this.makeControls(true);

    this.resizeObserver = new ResizeObserver(() => this.resize());
    this.resizeObserver.observe(container);

    this.setOptions(this.options);
    this.fit("perspective");
  }

  async load(glbBytes: Uint8Array): Promise<ModelStats | null> {
    validate_glb(glbBytes);
    const gltf = await parse_glb(glbBytes, "External model resource");
    if (this.dead) {
      dispose_gltf(gltf);
      return null;
    }
    const box = new THREE.Box3().setFromObject(gltf.scene);
    const size = box.getSize(new THREE.Vector3());
    const largest = Math.max(size.x, size.y, size.z);
    if (!Number.isFinite(largest) || !(largest > 0)) {
      dispose_gltf(gltf);
      throw new Error("Empty geometry");
    }
    const scale = 2 / largest;
    const wrapper = new THREE.Group();
    wrapper.add(gltf.scene);
    wrapper.scale.setScalar(scale);
    wrapper.position.copy(box.getCenter(new THREE.Vector3()).multiplyScalar(-scale));
    this.grid.position.y = -size.y / largest - 0.005;

    gltf.scene.traverse((object) => {
      if ((object as THREE.Light).isLight) object.visible = false;
      const mesh = object as THREE.Mesh;
      if (mesh.isMesh) this.ownMaterials.set(mesh, mesh.material);
    });
    this.gltf = gltf;
    this.wrapper = wrapper;
    this.scene.add(wrapper);
    const stats = model_stats(gltf.scene, size);
    this.applySurface();
    this.fit(this.view);
    return stats;
  }

  setOptions(options: ModelViewerOptions): void {
    if (this.dead) return;
    this.options = { ...options };
    const soft = options.lighting === "soft";
    const r = (options.rotation * Math.PI) / 180;
    this.scene.background = new THREE.Color(options.background === "light" ? 0x707070 : 0x292929);
    this.grid.visible = options.grid;
    this.renderer.toneMappingExposure = options.exposure;
    this.scene.environmentRotation.set(0, r, 0);
    this.scene.environmentIntensity = soft ? 1.8 : 1;
    this.keyLight.intensity = soft ? 0.5 : 2;
    this.keyLight.color.set(options.lighting === "warm" ? 0xffd6ad : 0xffffff);
    this.keyLight.position.set(5 * Math.sin(r), 5, 5 * Math.cos(r));
    this.applySurface();
    this.requestRender();
  }

  fit(view: ViewId = this.view): void {
    if (this.dead) return;
    const offset = this.camera.position.clone().sub(this.controls.target);
    if (this.view === "perspective") this.perspectiveDirection = toVec3(offset);
    const current = toVec3(offset);
    this.controls.dispose();
    const placement = camera_placement(view, this.aspect(), this.perspectiveDirection, current);
    this.camera =
      placement.kind === "perspective"
        ? new THREE.PerspectiveCamera(placement.fov, placement.aspect, placement.near, placement.far)
        : new THREE.OrthographicCamera(
            placement.left,
            placement.right,
            placement.top,
            placement.bottom,
            placement.near,
            placement.far,
          );
    this.camera.position.set(...placement.position);
    this.camera.up.set(...placement.up);
    this.camera.lookAt(0, 0, 0);
    this.view = view;
    this.controls = this.makeControls(view === "perspective" || view === "orthographic");
    this.requestRender();
  }

  async snapshot(): Promise<Uint8Array> {
    if (this.dead) throw new Error("Viewer closed");
    this.renderNow();
    const url = this.renderer.domElement.toDataURL("image/png");
    const comma = url.indexOf(",");
    if (!url.startsWith("data:image/png") || comma < 0) throw new Error("Snapshot failed");
    return base64ToBytes(url.slice(comma + 1));
  }

  // A WebP of the model in `look` from the default perspective. The canvas writes PNG when
  // asked for WebP here, so the pixels are read right after the render (the drawing buffer is
  // not kept) and encoded natively. The reading is done, and the viewport's own options are
  // back, before this returns: the encoding after it never shows the thumbnail's look, nor
  // takes a look chosen meanwhile.
  thumbnail(look: ModelViewerOptions): Promise<Uint8Array> {
    if (this.dead) return Promise.reject(new Error("Viewer closed"));
    const own = this.options;
    const placement = camera_placement("perspective", this.aspect(), null, null);
    const camera = new THREE.PerspectiveCamera(placement.fov, placement.aspect, placement.near, placement.far);
    camera.position.set(...placement.position);
    camera.up.set(...placement.up);
    camera.lookAt(0, 0, 0);
    let image: { data: Uint8Array; width: number; height: number };
    try {
      this.setOptions(look);
      this.renderer.render(this.scene, camera);
      image = this.readPixels();
    } finally {
      this.setOptions(own);
    }
    return encodeWebp(image, THUMBNAIL_QUALITY).catch(() => {
      throw new Error("Thumbnail failed");
    });
  }

  // The drawing buffer's pixels, rows top to bottom.
  private readPixels(): { data: Uint8Array; width: number; height: number } {
    const gl = this.renderer.getContext();
    const width = gl.drawingBufferWidth;
    const height = gl.drawingBufferHeight;
    const pixels = new Uint8Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    const rows = new Uint8Array(pixels.length);
    const stride = width * 4;
    for (let y = 0; y < height; y++) rows.set(pixels.subarray(y * stride, (y + 1) * stride), (height - 1 - y) * stride);
    return { data: rows, width, height };
  }

  dispose(): void {
    if (this.dead) return;
    this.dead = true;
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    this.resizeObserver.disconnect();
    this.controls.dispose();
    const canvas = this.renderer.domElement;
    canvas.removeEventListener("webglcontextlost", this.contextLost);
    canvas.removeEventListener("pointerdown", this.focusCanvas);
    this.clearInspection();
    for (const [mesh, material] of this.ownMaterials) mesh.material = material;
    this.wrapper?.removeFromParent();
    this.wrapper = null;
    if (this.gltf) dispose_gltf(this.gltf);
    this.gltf = null;
    this.grid.geometry.dispose();
    (this.grid.material as THREE.Material).dispose();
    this.lineMaterial.dispose();
    uvChecker?.dispose();
    uvChecker = null;
    this.environment.dispose();
    this.renderer.dispose();
    this.renderer.forceContextLoss();
    canvas.remove();
  }

  private aspect(): number {
    return view_aspect(this.container.clientWidth, this.container.clientHeight);
  }

  private makeControls(rotate: boolean): OrbitControls {
    const controls = new OrbitControls(this.camera, this.renderer.domElement);
    controls.minDistance = 0.1;
    controls.maxDistance = 30;
    controls.minZoom = 0.1;
    controls.maxZoom = 30;
    controls.enableRotate = rotate;
    controls.listenToKeyEvents(this.renderer.domElement);
    controls.addEventListener("change", () => this.requestRender());
    return controls;
  }

  private resize(): void {
    const width = this.container.clientWidth;
    const height = this.container.clientHeight;
    if (this.dead || width === 0 || height === 0) return;
    this.renderer.setSize(width, height, false);
    const placement = camera_placement(this.view, this.aspect(), null, null);
    if (this.camera instanceof THREE.PerspectiveCamera) {
      this.camera.aspect = placement.aspect;
    } else {
      Object.assign(this.camera, {
        left: placement.left,
        right: placement.right,
        top: placement.top,
        bottom: placement.bottom,
      });
    }
    this.camera.updateProjectionMatrix();
    this.requestRender();
  }

  private clearInspection(): void {
    for (const overlay of this.wireOverlays) {
      overlay.removeFromParent();
      overlay.geometry.dispose();
    }
    this.wireOverlays = [];
    for (const material of this.inspectionMaterials) material.dispose();
    this.inspectionMaterials = [];
  }

  private inspectionMaterial(own: THREE.Material): THREE.Material {
    const { mode, clay } = this.options;
    let material: THREE.Material;
    if (mode === "clay") {
      material = new THREE.MeshStandardMaterial({ metalness: 0, ...CLAY[clay] });
    } else if (mode === "uv") {
      material = new THREE.MeshBasicMaterial({ map: uvCheckerTexture(), side: THREE.DoubleSide });
    } else {
      const source = own as THREE.MeshStandardMaterial;
      const map = source.map ?? null;
      material = new THREE.MeshBasicMaterial({
        map,
        alphaMap: source.alphaMap ?? null,
        color: map ? 0xffffff : 0x808080,
        opacity: own.opacity,
        transparent: own.transparent,
        side: own.side,
        toneMapped: false,
      });
    }
    this.inspectionMaterials.push(material);
    return material;
  }

  private applySurface(): void {
    if (!this.gltf) return;
    this.clearInspection();
    for (const [mesh, own] of this.ownMaterials) {
      if (this.options.mode === "material") {
        mesh.material = own;
      } else {
        const replaced = (Array.isArray(own) ? own : [own]).map((m) => this.inspectionMaterial(m));
        mesh.material = Array.isArray(own) ? replaced : replaced[0];
      }
      if (this.options.wireframe) {
        const overlay = new THREE.LineSegments(new THREE.WireframeGeometry(mesh.geometry), this.lineMaterial);
        overlay.renderOrder = 10;
        overlay.frustumCulled = mesh.frustumCulled;
        mesh.add(overlay);
        this.wireOverlays.push(overlay);
      }
    }
  }

  private requestRender(): void {
    if (this.dead || this.frame !== null) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.renderNow();
    });
  }

  private renderNow(): void {
    if (this.dead) return;
    this.renderer.render(this.scene, this.camera);
  }
}
