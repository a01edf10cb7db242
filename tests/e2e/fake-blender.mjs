// A blender for the suites: it answers "--version" as Blender 4.2.1 and runs the conversion
// script it is given under python3 (PYTHON, which the suites also use) with the stub bpy module
// of tests/fixtures/bpy-stub.
import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const bpyStub = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../fixtures/bpy-stub");
export const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

export const FAKE_BLENDER = `#!/bin/sh
if [ "$1" = --version ]; then echo 'Blender 4.2.1 LTS'; exit 0; fi
script=
while [ $# -gt 0 ]; do
  case "$1" in
    --python-expr) script=$2; shift 2 ;;
    --) shift; break ;;
    *) shift ;;
  esac
done
PYTHONPATH='${bpyStub}' exec '${PYTHON}' -c "$script" -- "$@"
`;
