// Finds interface texts written into the components in English instead of coming from the
// translation catalogue: JSX text and the user-visible props title, aria-label, placeholder
// and alt whose value is, or may be, a fixed text holding Latin words. A value is followed
// through the type checker, so a text kept in a constant elsewhere is found where it is shown;
// a catalogue lookup has the type string and passes. Names (the product, file formats, key
// names) are allowed. Run from web/: node scripts/untranslated-texts.mjs — it lists what it
// finds and exits 1 when it finds anything.

import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const SCRIPTS_DIR = dirname(fileURLToPath(import.meta.url));
const WEB_DIR = join(SCRIPTS_DIR, "..");

export const SHOWN_PROPS = new Set(["title", "aria-label", "placeholder", "alt"]);

// Words that read the same in every language: the product and the engine, file formats and
// the names of keyboard keys.
export const ALLOWED_NAMES = [
  "Korvane", "WebKitGTK", "Blender", "GLB", "OBJ", "MTL", "FBX", "PNG", "MP4", "WebP", "JPEG", "zip",
  "LTR", "RTL", "Ctrl", "Shift", "Alt", "Esc", "KB", "MB",
];

// English the interface keeps on purpose, as "<file> <text>" with the reason. The shared kit
// reads no translations (callers name their own controls), and the render-error fallback must
// work when the translation engine is what broke.
export const FIXED_ENGLISH = new Map([
  ["components/ui/dialog.tsx Close", "the kit's screen-reader name of a dialog's close button"],
  ["components/ui/sheet.tsx Close", "the kit's screen-reader name of a sheet's close button"],
  ["components/ui/sidebar.tsx Toggle Sidebar", "the kit's screen-reader name of the sidebar trigger"],
  ["app/error-boundary.tsx *", "the render-error fallback"],
  // Like the image token @ref1, the tag by which a prompt names a reference video or audio.
  ["video-generation/video-form.tsx Video", "the token of a reference video"],
  ["video-generation/video-form.tsx Audio", "the token of a reference audio"],
]);

const LATIN_WORD = /[A-Za-z]{2,}/;
const allowedName = new RegExp(`\\b(?:${ALLOWED_NAMES.join("|")})\\b`, "g");

export function holdsLatinWords(text) {
  return LATIN_WORD.test(text.replace(allowedName, ""));
}

// The fixed texts an expression can show: its literals, the branches of conditionals and
// fallbacks, and otherwise the string literal types the checker gives it.
function shownTexts(node, checker) {
  if (ts.isParenthesizedExpression(node)) return shownTexts(node.expression, checker);
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return [node.text];
  if (ts.isTemplateExpression(node)) {
    return [node.head.text, ...node.templateSpans.flatMap((span) => [span.literal.text, ...shownTexts(span.expression, checker)])];
  }
  if (ts.isConditionalExpression(node)) return [...shownTexts(node.whenTrue, checker), ...shownTexts(node.whenFalse, checker)];
  if (ts.isBinaryExpression(node)) {
    const kind = node.operatorToken.kind;
    if (kind === ts.SyntaxKind.QuestionQuestionToken || kind === ts.SyntaxKind.BarBarToken || kind === ts.SyntaxKind.AmpersandAmpersandToken) {
      return shownTexts(node.right, checker);
    }
    if (kind === ts.SyntaxKind.PlusToken) return [...shownTexts(node.left, checker), ...shownTexts(node.right, checker)];
    return [];
  }
  if (!checker) return [];
  const type = checker.getTypeAtLocation(node);
  const parts = type.isUnion() ? type.types : [type];
  return parts.filter((part) => part.isStringLiteral()).map((part) => part.value);
}

// The English texts of one source file: {line, text, where} per find.
export function findInSourceFile(file, checker) {
  const found = [];
  const report = (node, text, where) => {
    if (!holdsLatinWords(text)) return;
    const { line } = file.getLineAndCharacterOfPosition(node.getStart(file));
    found.push({ line: line + 1, text: text.trim(), where });
  };
  const visit = (node) => {
    if (ts.isJsxText(node)) report(node, node.text, "text");
    else if (ts.isJsxExpression(node) && node.expression && (ts.isJsxElement(node.parent) || ts.isJsxFragment(node.parent))) {
      for (const text of shownTexts(node.expression, checker)) report(node, text, "text");
    } else if (ts.isJsxAttribute(node) && SHOWN_PROPS.has(node.name.getText(file)) && node.initializer) {
      const value = ts.isJsxExpression(node.initializer) ? node.initializer.expression : node.initializer;
      if (value) for (const text of shownTexts(value, checker)) report(node, text, node.name.getText(file));
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

// The finds in a few sources given as {name: text}, checked together as one program: for
// tests of the finder itself. Each find is "<name>:<line> <where>: <text>".
export function findInSources(sources) {
  const root = "/in-memory/";
  const options = { jsx: ts.JsxEmit.ReactJSX, strict: true, noEmit: true, types: [] };
  const host = ts.createCompilerHost(options);
  const read = (path) => (path.startsWith(root) ? sources[path.slice(root.length)] : undefined);
  const getSourceFile = host.getSourceFile.bind(host);
  host.getSourceFile = (path, version) => {
    const text = read(path);
    return text === undefined ? getSourceFile(path, version) : ts.createSourceFile(path, text, version, true, ts.ScriptKind.TSX);
  };
  const fileExists = host.fileExists.bind(host);
  host.fileExists = (path) => read(path) !== undefined || fileExists(path);
  const readFile = host.readFile.bind(host);
  host.readFile = (path) => read(path) ?? readFile(path);
  host.getCurrentDirectory = () => root;
  const directoryExists = host.directoryExists?.bind(host);
  host.directoryExists = (path) => root.startsWith(path.endsWith("/") ? path : `${path}/`) || (directoryExists?.(path) ?? false);
  const names = Object.keys(sources);
  const program = ts.createProgram({ rootNames: names.map((name) => root + name), options, host });
  const checker = program.getTypeChecker();
  return names.flatMap((name) =>
    findInSourceFile(program.getSourceFile(root + name), checker).map((find) => `${name}:${find.line} ${find.where}: ${find.text}`),
  );
}

const isComponent = (name) => name.endsWith(".tsx") && !name.includes(".test") && !/^(test|platform\/testing)\//.test(name);

function isFixedEnglish(name, text) {
  return FIXED_ENGLISH.has(`${name} ${text}`) || FIXED_ENGLISH.has(`${name} *`);
}

// Every find in the interface's components, as "<file>:<line> <where>: <text>".
export function findUntranslatedTexts() {
  const config = ts.getParsedCommandLineOfConfigFile(join(WEB_DIR, "tsconfig.json"), {}, { ...ts.sys, onUnRecoverableConfigFileDiagnostic: () => {} });
  const program = ts.createProgram({ rootNames: config.fileNames, options: config.options });
  const checker = program.getTypeChecker();
  const sourceDir = join(WEB_DIR, "src");
  return program.getSourceFiles().flatMap((file) => {
    const name = relative(sourceDir, file.fileName).split("\\").join("/");
    if (name.startsWith("..") || !isComponent(name)) return [];
    return findInSourceFile(file, checker)
      .filter((find) => !isFixedEnglish(name, find.text))
      .map((find) => `${name}:${find.line} ${find.where}: ${find.text}`);
  });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const finds = findUntranslatedTexts();
  for (const find of finds) console.log(find);
  process.exit(finds.length > 0 ? 1 : 0);
}
