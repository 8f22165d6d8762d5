// The package's display texts in node, from its module file.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

export async function loadDisplayTextFromFile(packageDir) {
  const { displayTextOf } = await import(pathToFileURL(join(packageDir, 'index.js')));
  const { instance } = await WebAssembly.instantiate(readFileSync(join(packageDir, 'quenvale.wasm')), {});
  return displayTextOf(instance);
}
